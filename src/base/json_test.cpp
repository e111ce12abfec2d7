/*
 * Checks the reader and the writer from outside. Texts go in through `parse` or `read`, and the
 * results are compared by number kind, by value, by error offset or by the text that `write`
 * prints. Larger sets of inputs sit in tables that one loop walks, naming the input in most
 * failure messages. Error offsets are compared as exact byte positions, so moving the place where
 * the reader stops shows up here even if the text is still refused.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zorvi::json {
namespace {

// Uses EXPECT because an ASSERT cannot return from a function that has a result. After a failure
// the caller gets a null Json and carries on, with the text and the error already in the log.
Json parsed(std::string_view text) {
    auto value = parse(text);
    EXPECT_TRUE(value) << text << ": " << (value ? "" : value.error().message);
    return value ? std::move(*value) : Json();
}

TEST(JsonRead, KeepsKeyOrderAndNumberKinds) {
    // The long numbers sit at the edges of the integer kinds: d is 2^64 - 1, the last unsigned
    // value, e is one more and so a double, and f is one below -2^63, the least signed value. c
    // and g are whole numbers that stay doubles because of their fraction or exponent.
    const Json value = parsed(R"( {"b":1,"a":-2,"c":1.0,"d":18446744073709551615,"e":18446744073709551616,
                                   "f":-9223372036854775809,"g":1e2,"h":null} )");
    std::string keys;
    for (const auto& [key, member] : value.items()) {
        keys += key;
    }
    EXPECT_EQ(keys, "bacdefgh");
    EXPECT_TRUE(value["b"].is_number_unsigned());
    EXPECT_TRUE(value["a"].is_number_integer() && !value["a"].is_number_unsigned());
    EXPECT_EQ(value["a"].get<std::int64_t>(), -2);
    EXPECT_TRUE(value["c"].is_number_float());
    EXPECT_EQ(value["d"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(value["e"].is_number_float());
    EXPECT_EQ(value["e"].get<double>(), 18446744073709551616.0);
    EXPECT_TRUE(value["f"].is_number_float());
    EXPECT_TRUE(value["g"].is_number_float());
    // An integer zero has no sign, so the sign bit survives only if "-0" is read as a double.
    EXPECT_TRUE(std::signbit(parsed("-0").get<double>()));
    EXPECT_EQ(parsed("1e400").get<double>(), std::numeric_limits<double>::infinity());
}

TEST(JsonRead, FindTellsMissingFromNull) {
    Json value = parsed(R"({"present":null,"n":1})");
    ASSERT_NE(find(value, "present"), nullptr);
    EXPECT_TRUE(find(value, "present")->is_null());
    EXPECT_EQ(find(value, "absent"), nullptr);
    EXPECT_EQ(find(value, "Present"), nullptr);
    // An array index is not a member name. The array is a temporary that dies with this statement,
    // so the pointer is compared and not kept.
    EXPECT_EQ(find(parsed("[1]"), "0"), nullptr);
    *find(value, "n") = 2;
    EXPECT_EQ(value["n"], 2);
}

TEST(JsonRead, LaterDuplicateWinsInTheFirstPlaceAndIsReported) {
    const auto document = read(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(document);
    EXPECT_EQ(write(document->value), R"({"a":3,"b":2})");
    ASSERT_TRUE(document->first_duplicate);
    EXPECT_EQ(document->first_duplicate->key, "a");
    // Byte 13 is the opening quote of the second "a", after the 13 bytes of {"a":1,"b":2, before
    // it.
    EXPECT_EQ(document->first_duplicate->offset, 13u);
    // The same key in an outer and an inner object is no repetition, as each object has its own
    // keys.
    EXPECT_FALSE(read(R"({"a":{"a":1}})")->first_duplicate);

    // Large objects look keys up through an index; the rule stays the same.
    std::string text = "{";
    for (int i = 0; i < 100; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    // Both repeats come after 100 distinct members. The size must stay 100, both values must
    // change, and only k5, the earlier repeat, is reported.
    text += R"("k5":"late","k99":"last"})";
    const auto large = read(text);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->value.size(), 100u);
    EXPECT_EQ(large->value["k5"], "late");
    EXPECT_EQ(large->value["k99"], "last");
    EXPECT_EQ(large->value.items().begin().key(), "k0");
    EXPECT_EQ(large->first_duplicate->key, "k5");
}

TEST(JsonRead, RepairsTextInsteadOfFailing) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("\ud800")", "\uFFFD"},
        {R"("\udc00x")", "\uFFFDx"},
        {R"("\ud800\u0041")", "\uFFFDA"},
        {R"("\ud800\ud800\udc00")", "\uFFFD\U00010000"},
        {R"("\ud83d\ude00")", "\U0001F600"},
        {"\"a\xFF"
         "b\"",
         "a\uFFFDb"},
        {"\"\xE2\x82\"", "\uFFFD"},
        {"\"\xED\xA0\x80\"", "\uFFFD\uFFFD\uFFFD"},
        {R"("\"\\\/\b\f\n\r\t\u00e9")", "\"\\/\b\f\n\r\t\u00E9"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parsed(text).get<std::string>(), expected) << text;
    }
}

TEST(JsonRead, RejectsInvalidTextWithItsOffset) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"  ", 2},
        {"{", 1},
        {"[1,]", 3},
        {"[1 2]", 3},
        {"{\"a\" 1}", 5},
        {"{a:1}", 1},
        {"01", 1},
        {"1.", 2},
        {"-", 1},
        {"+1", 0},
        {".5", 0},
        {"1e", 2},
        {"tru", 0},
        {"nul", 0},
        {"\"abc", 4},
        {"\"\\x\"", 2},
        {"\"\\u12G4\"", 5},
        {"\"a\nb\"", 2},
        {"1 2", 2},
        {"[1]x", 3},
        {"NaN", 0},
        {"\xEF\xBB\xBF{}", 0},
        {"{\"a\":1,}", 7},
        {"'a'", 0},
    };
    for (const auto& [text, offset] : cases) {
        const auto value = parse(text);
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error().offset, offset) << text << ": " << value.error().message;
        EXPECT_FALSE(value.error().message.empty());
    }
}

TEST(JsonRead, LimitsNesting) {
    const auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_TRUE(parse(nested(max_depth, '[', ']')));
    EXPECT_FALSE(parse(nested(max_depth + 1, '[', ']')));
    std::string objects;
    for (std::size_t i = 0; i < max_depth; ++i) {
        objects += "{\"a\":";
    }
    EXPECT_TRUE(parse(objects + "1" + std::string(max_depth, '}')));
    // One array around 256 objects makes 257 levels, so arrays and objects must share one count.
    EXPECT_FALSE(parse("[" + objects + "1" + std::string(max_depth, '}') + "]"));
    // Far deeper input fails just as cleanly, without exhausting the stack.
    const auto deep = parse(std::string(1'000'000, '['));
    ASSERT_FALSE(deep);
    // Bytes 0 to 255 open the 256 allowed levels, so byte 256 is the first bracket too deep.
    EXPECT_EQ(deep.error().offset, max_depth);
}

TEST(JsonWrite, PrintsAsJsonStringifyDoes) {
    // Whole doubles print without a fraction, so 1.0 and 1 look alike once written. Only quotes,
    // backslashes and control characters below 0x20 are escaped: the slash, 0x7F and U+2028 pass
    // unchanged.
    const std::pair<Json, std::string> cases[] = {
        {Json(1.0), "1"},
        {Json(-0.0), "0"},
        {Json(1e21), "1e+21"},
        {Json(1.5e-7), "1.5e-7"},
        {Json(0.1 + 0.2), "0.30000000000000004"},
        {Json(std::nan("")), "null"},
        {Json(-std::numeric_limits<double>::infinity()), "null"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Json::array(), "[]"},
        {Json::object(), "{}"},
        {Json{{"z", 1}, {"a", {true, false, nullptr}}, {"m", Json::object()}},
         R"({"z":1,"a":[true,false,null],"m":{}})"},
        {Json("\"\\/\b\f\n\r\t\x01\x1f\x7f"), R"("\"\\/\b\f\n\r\t\u0001\u001f)"
                                              "\x7f\""},
        {Json("é\u2028\U0001F600"), "\"é\u2028\U0001F600\""},
        {Json("a\xFF"
              "b\xC3"),
         "\"a\uFFFDb\uFFFD\""},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(write(value), text);
    }
}

TEST(JsonWrite, RoundTripsWhatItReads) {
    const std::string text =
        R"({"id":"x","n":[0,-1,1.5,1e-7,123456789012,18446744073709551615],"o":{"k":"\n\u0000"},"t":true})";
    EXPECT_EQ(write(parsed(text)), text);
    std::string out = "prefix:";
    // Both append functions must leave what is already in the string alone.
    append(out, parsed("[1]"));
    append_string(out, "q\"");
    EXPECT_EQ(out, R"(prefix:[1]"q\"")");
}

}  // namespace
}  // namespace zorvi::json
