/*
 * Feeds hand-written XML replies to check_emis_reply and compares the ApiResult and the captured
 * log lines with tables of expected values. The tables fall into three groups: replies with a
 * ResponseMethod, replies that cannot be read, and replies that can be read but hold no
 * ResponseMethod. reply() builds the envelope for the first group, CapturedLog stands in for the
 * log, and shown() turns an optional text into something a table can hold. The last test leaves
 * the checker out and pins the JSON keys of ApiResult itself.
 */
#include "integrations/emis_partner/reply_check.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorvi::emis_partner {
namespace {

// Captures log lines; the redaction marks every part so that a test sees each part went through it.
struct CapturedLog {
    std::vector<std::string> lines;
    // The second callback holds `this`, so the object has to stay where it was built. Each case
    // makes its own, which also keeps the lines of one case out of the next.
    EmisLog log{[](std::string_view part) { return "<" + std::string(part) + ">"; },
                [this](std::string_view line) { lines.emplace_back(line); }};
};

// The text goes in unescaped, so a case can pass whole elements as the content of ResponseMethod.
std::string reply(std::string_view method) {
    return "<?xml version=\"1.0\"?><EWDS><ResponseHeader><Id>7</Id></ResponseHeader><ResponseBody>"
           "<ResponseMethod>" +
           std::string(method) + "</ResponseMethod></ResponseBody></EWDS>";
}

// The quotes keep an empty text apart from an absent one: "" is shown as '' and nullopt as none.
std::string shown(const std::optional<std::string>& text) {
    return text ? "'" + *text + "'" : "none";
}

TEST(ReplyCheck, JudgesTheMethodOutcome) {
    // Success needs Outcome 1 together with a Success of "true" or "True". A reply can fail
    // without an error text: Outcome 2 with Success "true" gives success false and error none. A
    // missing Outcome is reported as "0", an ExtendedDetail with child elements becomes JSON text,
    // and an ExtendedDetail of 0 counts as no detail, so the general text takes its place.
    const struct {
        const char* method;
        bool success;
        const char* outcome;
        const char* data;
        const char* error;
    } cases[] = {
        {"<Outcome>1</Outcome><ResponseResult><Success>true</Success></ResponseResult><Content>ok</Content>",
         true, "1", "'ok'", "none"},
        {"<Outcome>1</Outcome><ResponseResult><Success>True</Success></ResponseResult>", true, "1", "none",
         "none"},
        {"<Outcome>2</Outcome><ResponseResult><Success>true</Success></ResponseResult><Content>c</Content>",
         false, "2", "'c'", "none"},
        {"<ResponseResult><Success>TRUE</Success></ResponseResult><Content/>", false, "0", "''", "none"},
        {"<Outcome>1</Outcome><ResponseResult/>", false, "1", "none",
         "'API call failed with no specific error detail.'"},
        {"<Outcome>3</Outcome><ResponseResult><Success>false</Success><ExtendedDetail>No patient"
         "</ExtendedDetail></ResponseResult>",
         false, "3", "none", "'No patient'"},
        {"<Outcome>3</Outcome><ResponseResult><ExtendedDetail><Code>4</Code><Text>x</Text></ExtendedDetail>"
         "</ResponseResult>",
         false, "3", "none", R"('{"Code":4,"Text":"x"}')"},
        {"<Outcome>3</Outcome><ResponseResult><ExtendedDetail>0</ExtendedDetail></ResponseResult>", false,
         "3", "none", "'API call failed with no specific error detail.'"},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        const ApiResult result = check_emis_reply(JsValue(reply(c.method)), log.log);
        EXPECT_EQ(result.success, c.success) << c.method;
        EXPECT_EQ(result.outcome, c.outcome) << c.method;
        EXPECT_EQ(shown(result.data), c.data) << c.method;
        EXPECT_EQ(shown(result.error), c.error) << c.method;
        EXPECT_TRUE(log.lines.empty()) << c.method;
    }
}

// Plain text must not pass through a number, or 07700900123 would lose its leading zero and 1E5
// would change its form. Entities are decoded in plain text but written again inside nested
// markup, where an apostrophe comes out as &apos; and attribute values get double quotes.
// Attributes of Content itself are dropped, and the contents of repeated Content elements are
// joined in order.
TEST(ReplyCheck, ContentIsHandedOnAsWritten) {
    const struct {
        const char* content;
        const char* data;
    } cases[] = {
        {"<Content>07700900123</Content>", "07700900123"},
        {"<Content>1E5</Content>", "1E5"},
        {"<Content>O&#39;Brien &amp; Co</Content>", "O'Brien & Co"},
        {"<Content><Nhs>007</Nhs><Amount>1.50</Amount></Content>", "<Nhs>007</Nhs><Amount>1.50</Amount>"},
        {"<Content><Name>O&#39;Brien</Name></Content>", "<Name>O&apos;Brien</Name>"},
        {"<Content><Note>a &lt; b</Note><Empty/></Content>", "<Note>a &lt; b</Note><Empty/>"},
        {"<Content id='9'><P>1</P></Content>", "<P>1</P>"},
        {"<Content><P q='a&amp;b &lt; c'>t</P></Content>", "<P q=\"a&amp;b &lt; c\">t</P>"},
        {"<Content><P>1</P></Content><Content><P>2</P></Content>", "<P>1</P><P>2</P>"},
        {"<Content><root>x</root></Content>", "<root>x</root>"},
        {"<Content></Content>", ""},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        const std::string method =
            std::string("<Outcome>1</Outcome><ResponseResult><Success>true</Success></ResponseResult>") +
            c.content;
        const ApiResult result = check_emis_reply(JsValue(reply(method)), log.log);
        EXPECT_TRUE(result.success) << c.content;
        EXPECT_EQ(shown(result.data), "'" + std::string(c.data) + "'") << c.content;
    }
}

// The fixed heading and the reason reach the redaction as separate parts, hence two bracketed
// pieces with a space between them. Undefined and null fail before any parsing, with the wording
// of a JavaScript TypeError.
TEST(ReplyCheck, UnreadableRepliesAreLoggedInTwoParts) {
    const struct {
        JsValue reply;
        const char* reason;
    } cases[] = {
        {JsValue("<EWDS"), "Opening tag is not closed at position 0. Context: \"<EWDS\""},
        {JsValue(), "Cannot read properties of undefined (reading 'toString')"},
        {JsValue::null(), "Cannot read properties of null (reading 'toString')"},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        const ApiResult result = check_emis_reply(c.reply, log.log);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.outcome, "-1");
        EXPECT_FALSE(result.data);
        EXPECT_EQ(shown(result.error),
                  "'Invalid XML returned from site or parsing error: " + std::string(c.reason) + "'");
        EXPECT_EQ(log.lines, std::vector<std::string>{"<Error parsing or validating XML response:> <" +
                                                      std::string(c.reason) + ">"});
    }
}

TEST(ReplyCheck, RepliesWithoutAMethodAreClassifiedAndDescribed) {
    // Fifteen keys are three more than a description shows, so the expected line lists K0 to K11
    // and ends in "+3".
    std::string fifteen_keys;
    for (int i = 0; i < 15; ++i) {
        fifteen_keys += "<K" + std::to_string(i) + "/>";
    }
    const std::string long_header =
        "<EWDS><ResponseHeader>" + fifteen_keys + "</ResponseHeader><ResponseBody/></EWDS>";
    // A number is not a text, so 12.0 is logged with length 0, while two spaces keep length 2
    // although both are "empty". An error text in the header shows up as errorText=present and its
    // words stay out of the line. The html page is the one case here answered with
    // unreadable_reply_message.
    const struct {
        JsValue reply;
        std::string line;
        std::string_view message;
    } cases[] = {
        {JsValue(""), "kind=empty length=0 root=[] errorText=absent", not_responding_message},
        {JsValue("  "), "kind=empty length=2 root=[] errorText=absent", not_responding_message},
        {JsValue(12.0), "kind=empty length=0 root=[] errorText=absent", not_responding_message},
        {JsValue("<html><body>Bad gateway</body></html>"),
         "kind=unrecognised length=37 root=[html] errorText=absent", unreadable_reply_message},
        {JsValue("<EWDS/>"), "kind=empty length=7 root=[EWDS] errorText=absent", not_responding_message},
        {JsValue(
             "<EWDS><ResponseHeader><ErrorMessage>Session expired</ErrorMessage></ResponseHeader></EWDS>"),
         "kind=header-only length=90 root=[EWDS] header=[ErrorMessage] body=absent errorText=present",
         not_responding_message},
        {JsValue(long_header),
         "kind=header-only length=" + std::to_string(long_header.size()) +
             " root=[EWDS] header=[K0,K1,K2,K3,K4,K5,K6,K7,K8,K9,K10,K11,+3] body=empty errorText=absent",
         not_responding_message},
        {JsValue("<EWDS><ResponseBody><Other/></ResponseBody></EWDS>"),
         "kind=header-only length=50 root=[EWDS] header=absent body=[Other] errorText=absent",
         not_responding_message},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        const ApiResult result = check_emis_reply(c.reply, log.log);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.outcome, "-1");
        EXPECT_FALSE(result.data);
        EXPECT_EQ(shown(result.error), "'" + std::string(c.message) + "'");
        // Here the whole description is a single part, so one pair of brackets surrounds it.
        EXPECT_EQ(log.lines, std::vector<std::string>{"<EMIS reply has no ResponseMethod: " + c.line + ">"});
    }
}

// Absent data and error are still written, as null, whereas failure and content appear once they
// are set: the first object has four keys and the second six.
TEST(ReplyCheck, ResultReachesThePageWithItsKeys) {
    const ApiResult result = api_failure("-1", "m");
    EXPECT_EQ(result.to_value().to_json(), R"({"success":false,"outcome":"-1","data":null,"error":"m"})");
    ApiResult full = ApiResult::make(true, "1", "d", std::nullopt);
    full.failure = "kind";
    full.content = JsValue(1.0);
    EXPECT_EQ(full.to_value().to_json(),
              R"({"success":true,"outcome":"1","data":"d","error":null,"failure":"kind","content":1})");
}

}  // namespace
}  // namespace zorvi::emis_partner
