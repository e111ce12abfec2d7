#include "js/js_value.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zorvi {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

JsValue arr(std::initializer_list<JsValue> elements) {
    return JsValue(JsArray(elements));
}

JsValue obj(std::vector<std::pair<std::string, JsValue>> pairs) {
    return JsValue(js_object_from_pairs(std::move(pairs)));
}

TEST(JsValue, TruthinessFollowsToBoolean) {
    const struct {
        JsValue value;
        bool truthy;
    } cases[] = {
        {JsValue(), false},    {JsValue::null(), false}, {JsValue(false), false}, {JsValue(-0.0), false},
        {JsValue(nan), false}, {JsValue(""), false},     {JsValue("0"), true},    {JsValue(" "), true},
        {JsValue(-inf), true}, {arr({}), true},          {obj({}), true},         {JsValue(true), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.is_truthy(), c.truthy) << c.value.to_json();
    }
}

TEST(JsValue, ArrayReadsTakeOnlyCanonicalIndices) {
    const JsValue a = arr({JsValue("zero"), JsValue("one"), JsValue("two")});
    const struct {
        const char* key;
        const char* found;  // null: the shared undefined
    } cases[] = {
        {"2", "two"},    {"+2", "two"},    {"0", "zero"},    {"+0", "zero"},
        {"+01", "one"},  {"3", nullptr},   {"02", nullptr},  {"-0", nullptr},
        {" 1", nullptr}, {"1.0", nullptr}, {"1e0", nullptr}, {"", nullptr},
        {"+", nullptr},  {"-", nullptr},   {"00", nullptr},  {"99999999999999999999", nullptr},
    };
    for (const auto& c : cases) {
        const JsValue& got = a.get(c.key);
        if (c.found == nullptr) {
            EXPECT_EQ(&got, &js_undefined()) << c.key;
        } else {
            EXPECT_EQ(got.to_js_string(), c.found) << c.key;
        }
    }
}

TEST(JsValue, ReadsThroughAnythingEndInTheSharedUndefined) {
    const JsValue o = obj({{"Outcome", JsValue(1.0)}});
    EXPECT_EQ(o.get("Outcome").to_js_string(), "1");
    EXPECT_EQ(&o.get("outcome"), &js_undefined());
    for (const JsValue& v : {JsValue("text"), JsValue(1.0), JsValue(true), JsValue::null(), JsValue()}) {
        EXPECT_EQ(&v.get("length"), &js_undefined());
    }
    EXPECT_EQ(&o.get("a").get("b").get("0"), &js_undefined());
}

TEST(JsValue, StringConversionJoinsArraysAndHidesObjects) {
    const struct {
        JsValue value;
        const char* text;
    } cases[] = {
        {arr({JsValue::null(), JsValue(), JsValue(1.0)}), ",,1"},
        {arr({arr({}), arr({})}), ","},
        {arr({JsValue(1.0), arr({JsValue(2.0), JsValue(3.0)})}), "1,2,3"},
        {arr({}), ""},
        {obj({{"a", JsValue(1.0)}}), "[object Object]"},
        {JsValue(-0.0), "0"},
        {JsValue(nan), "NaN"},
        {JsValue(-inf), "-Infinity"},
        {JsValue(0.1 + 0.2), "0.30000000000000004"},
        {JsValue(), "undefined"},
        {JsValue::null(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.to_js_string(), c.text);
    }
}

TEST(JsValue, CheckedConversionRefusesUndefinedAndNull) {
    EXPECT_EQ(js_to_string_checked(JsValue()).error(),
              "Cannot read properties of undefined (reading 'toString')");
    EXPECT_EQ(js_to_string_checked(JsValue::null()).error(),
              "Cannot read properties of null (reading 'toString')");
    EXPECT_EQ(js_to_string_checked(JsValue("")).value(), "");
}

TEST(JsValue, ReceivedValueTexts) {
    EXPECT_EQ(received_value_text(JsValue()), "Received undefined");
    EXPECT_EQ(received_value_text(JsValue::null()), "Received null");
    EXPECT_EQ(received_value_text(JsValue(false)), "Received type boolean (false)");
    EXPECT_EQ(received_value_text(JsValue(1.5)), "Received type number (1.5)");
    EXPECT_EQ(received_value_text(JsValue("O'Brien")), "Received type string ('O'Brien')");
    EXPECT_EQ(received_value_text(arr({})), "Received an instance of Array");
    EXPECT_EQ(received_value_text(obj({})), "Received an instance of Object");
}

TEST(JsValue, SettingKeepsPositionAndAppendsNewKeys) {
    JsObject o = js_object_from_pairs({{"a", JsValue(1.0)}, {"b", JsValue(2.0)}});
    js_set_property(o, "a", JsValue(3.0));
    js_set_property_owned(o, "c", JsValue(4.0));
    EXPECT_EQ(JsValue(o).to_json(), R"({"a":3,"b":2,"c":4})");
}

TEST(JsValue, ToNumberFollowsToNumber) {
    EXPECT_EQ(arr({}).to_number(), 0);
    EXPECT_EQ(arr({JsValue(5.0)}).to_number(), 5);
    EXPECT_TRUE(std::isnan(arr({JsValue(1.0), JsValue(2.0)}).to_number()));
    EXPECT_EQ(JsValue::null().to_number(), 0);
    EXPECT_TRUE(std::isnan(JsValue().to_number()));
    EXPECT_TRUE(std::isnan(obj({}).to_number()));
    EXPECT_EQ(JsValue(true).to_number(), 1);
    EXPECT_EQ(JsValue(" 0x1F ").to_number(), 31);
}

TEST(JsValue, ParseIntReadsTheStringConversion) {
    EXPECT_EQ(js::parse_int(JsValue("  42px")), 42);
    EXPECT_EQ(js::parse_int(JsValue("-0x1A")), -26);
    EXPECT_EQ(js::parse_int(JsValue("0x1A"), 10), 0);
    EXPECT_EQ(js::parse_int(arr({JsValue(7.0), JsValue(8.0)})), 7);
    EXPECT_TRUE(std::signbit(js::parse_int(JsValue("-0"))));
    EXPECT_TRUE(std::isnan(js::parse_int(JsValue())));
}

TEST(JsValue, JsonLeavesOutUndefinedEntriesAndNonFiniteNumbers) {
    const JsValue v = obj({{"u", JsValue()},
                           {"n", JsValue(nan)},
                           {"a", arr({JsValue(), JsValue(inf), JsValue("q\"")})},
                           {"b", JsValue(true)},
                           {"z", JsValue::null()}});
    EXPECT_EQ(v.to_json(), R"({"n":null,"a":[null,null,"q\""],"b":true,"z":null})");
}

TEST(JsValue, NullishAndFalsyOperators) {
    EXPECT_EQ(JsValue().or_if_nullish(JsValue(0.0)).to_js_string(), "0");
    EXPECT_EQ(JsValue(false).or_if_nullish(JsValue(0.0)).to_js_string(), "false");
    EXPECT_EQ(JsValue(0.0).or_if_falsy(JsValue("x")).to_js_string(), "x");
    EXPECT_EQ(JsValue("y").or_if_falsy(JsValue("x")).to_js_string(), "y");
}

TEST(JsValue, EntriesOfTextsArraysAndObjects) {
    const auto text = JsValue("a\xF0\x9F\x98\x80").entries();  // one character beyond U+FFFF: two units
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[2].first, "2");
    const auto array = arr({JsValue(1.0), JsValue(2.0)}).entries();
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[1].first, "1");
    EXPECT_TRUE(JsValue(1.0).entries().empty());
    EXPECT_EQ(obj({{"k", JsValue(1.0)}}).entries().front().first, "k");
}

TEST(JsValue, EqualityIsDeepAndOrdered) {
    EXPECT_FALSE(obj({{"a", JsValue(1.0)}, {"b", JsValue(2.0)}})
                     .equals(obj({{"b", JsValue(2.0)}, {"a", JsValue(1.0)}})));
    EXPECT_FALSE(JsValue(nan).equals(JsValue(nan)));
    EXPECT_TRUE(JsValue(0.0).equals(JsValue(-0.0)));
    EXPECT_TRUE(arr({JsValue(1.0), JsValue("a")}).equals(arr({JsValue(1.0), JsValue("a")})));
    EXPECT_FALSE(JsValue("1").equals(JsValue(1.0)));
}

TEST(JsValue, ClonesKeepNegativeZeroAndAreIndependent) {
    JsValue original = obj({{"z", JsValue(-0.0)}, {"list", arr({JsValue("x")})}});
    JsValue copy = original.clone();
    if (JsObject* entries = original.obj(); entries != nullptr && !entries->empty()) {
        entries->front().value = JsValue(1.0);
    }
    EXPECT_EQ(original.get("z").to_number(), 1);
    EXPECT_TRUE(std::signbit(copy.get("z").to_number()));
    EXPECT_EQ(copy.get("list").get("0").to_js_string(), "x");
    EXPECT_FALSE(clone_optional_value(nullptr).has_value());
}

TEST(JsText, ReplaceHonoursDollarPatterns) {
    const struct {
        const char* text;
        const char* search;
        const char* replacement;
        const char* result;
    } cases[] = {
        {"<root>a</root>", "<root>", "", "a</root>"},
        {"abc", "x", "y", "abc"},
        {"abc", "b", "[$&]", "a[b]c"},
        {"abc", "b", "$`$'", "aacc"},
        {"abc", "b", "$$", "a$c"},
        {"abc", "b", "$1$", "a$1$c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(js::replace(c.text, c.search, c.replacement), c.result);
    }
    EXPECT_EQ(js::utf16_len("a\xF0\x9F\x98\x80"), 3u);
}

}  // namespace
}  // namespace zorvi
