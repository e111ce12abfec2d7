#include "integrations/conventions.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zorvi::integrations {
namespace {

Json parsed(std::string_view text) {
    return json::parse(text).value();
}

TEST(ArgsArray, IteratesArraysAndTextsAsJavaScriptSpreads) {
    const Json array = parsed(R"([1,"a",null])");
    EXPECT_EQ(args_array(&array).value(), (std::vector<Json>{1, "a", nullptr}));
    const Json text = "ab";
    EXPECT_EQ(args_array(&text).value(), (std::vector<Json>{"a", "b"}));
    const Json emoji = "\xF0\x9F\x98\x80";
    EXPECT_EQ(args_array(&emoji).value(), (std::vector<Json>{"\xF0\x9F\x98\x80"}));
    const Json empty = "";
    EXPECT_TRUE(args_array(&empty).value().empty());

    for (const Json& value : {parsed("{}"), Json(nullptr), Json(3), Json(true)}) {
        EXPECT_EQ(args_array(&value).error(), "args is not iterable") << value;
    }
    EXPECT_EQ(args_array(nullptr).error(), "args is not iterable");
}

TEST(ReplyShapes, KeepTheirKeyOrder) {
    EXPECT_EQ(
        json::write(unknown_action_response()),
        R"({"code":500,"message":"Unknown action","data":{"name":"Error","message":"Unknown action"}})");
    EXPECT_EQ(json::write(error_object("TypeError", "bad", "E1")),
              R"({"name":"TypeError","message":"bad","code":"E1"})");
}

TEST(JsNumber, WholeNumbersBelowTwoToThe53AreIntegers) {
    struct Case {
        double input;
        const char* written;
        bool integer;
    };
    const Case cases[] = {
        {5.0, "5", true},
        {-0.0, "0", true},
        {0.5, "0.5", false},
        {-7.0, "-7", true},
        {9007199254740992.0, "9007199254740992", false},
        {std::nan(""), "null", false},
        {std::numeric_limits<double>::infinity(), "null", false},
    };
    for (const auto& c : cases) {
        const Json value = js_number(c.input);
        EXPECT_EQ(json::write(value), c.written) << c.input;
        EXPECT_EQ(value.is_number_integer(), c.integer) << c.input;
    }
}

TEST(JsonTruthy, FollowsToBoolean) {
    const std::pair<const char*, bool> cases[] = {
        {"null", false}, {"false", false}, {"true", true},  {"0", false}, {"-0.0", false}, {"0.1", true},
        {"-3", true},    {"\"\"", false},  {"\"0\"", true}, {"[]", true}, {"{}", true},
    };
    for (const auto& [text, truthy] : cases) {
        const Json value = parsed(text);
        EXPECT_EQ(json_truthy(&value), truthy) << text;
    }
    EXPECT_FALSE(json_truthy(nullptr));
}

TEST(ValueToJsString, FollowsString) {
    const std::pair<const char*, const char*> cases[] = {
        {"null", "null"},       {"true", "true"},   {"12", "12"},
        {"1.5", "1.5"},         {"\"x y\"", "x y"}, {"[null,1,\"a\"]", ",1,a"},
        {"[[1,2],3]", "1,2,3"}, {"[]", ""},         {"{}", "[object Object]"},
    };
    for (const auto& [text, expected] : cases) {
        const Json value = parsed(text);
        EXPECT_EQ(value_to_js_string(&value), expected) << text;
    }
    EXPECT_EQ(value_to_js_string(nullptr), "undefined");
}

TEST(JsGet, ReadsPropertiesWithJavaScriptErrors) {
    const Json array = parsed(R"(["a","b"])");
    for (const char* key : {"1", "01", "+1"})
        EXPECT_EQ(*js_get(&array, key).value(), "b") << key;
    for (const char* key : {"-1", "1.0", "", "+", "2", "99999999999999999999999", "length"}) {
        EXPECT_EQ(js_get(&array, key).value(), nullptr) << key;
    }
    const Json object = parsed(R"({"a":null})");
    EXPECT_TRUE(js_get(&object, "a").value()->is_null());
    EXPECT_EQ(js_get(&object, "b").value(), nullptr);
    const Json text = "abc";
    EXPECT_EQ(js_get(&text, "0").value(), nullptr);

    EXPECT_EQ(js_get(nullptr, "error").error(), "Cannot read properties of undefined (reading 'error')");
    const Json null_value = nullptr;
    EXPECT_EQ(js_get(&null_value, "x").error(), "Cannot read properties of null (reading 'x')");
    EXPECT_EQ(js_get_optional(&null_value, "x"), nullptr);
    EXPECT_EQ(js_get_optional(nullptr, "x"), nullptr);
    EXPECT_EQ(*js_get_optional(&array, "0"), "a");
}

}  // namespace
}  // namespace zorvi::integrations
