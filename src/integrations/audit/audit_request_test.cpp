/*
 * Runs the builder on small records with a fixed time and inspects the URL, headers and parsed
 * body it returns. The first test pins a complete request text for text; the later ones vary one
 * input at a time: action, error, organisation, credentials and time. Most go through document_of,
 * which supplies the shared credentials and key. Signature values are not compared with known ones
 * here, only between two equal calls.
 */
#include "integrations/audit/audit_request.h"

#include <cmath>

#include <gtest/gtest.h>

#include "base/settings.h"

namespace zorvi::integrations::audit {
namespace {

constexpr double time_ms = 1715000000123.0;  // 2024-05-06T12:53:20.123Z

// Carries a session token, so requests built with it include x-amz-security-token.
const Json credentials = {{"accessKeyId", "AKID"}, {"secretAccessKey", "secret"}, {"sessionToken", "tok"}};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed build
// yields a null Json, and the caller's own checks then fail too.
Json document_of(const Json& request) {
    const auto built = build_signed_audit_request(request, &credentials, "0a1b2c3d", time_ms);
    EXPECT_TRUE(built);
    return built ? *json::parse(built->body) : Json();
}

// Has both ItemID and ReviewID, to show which of them reaches the document, and a null Error,
// which must count as success.
TEST(AuditRequest, UrlHeadersAndDocument) {
    const Json request = {{"OrgID", "A1"},
                          {"Username", "dr.who"},
                          {"UserID", "u1"},
                          {"NHSNumber", "9434765919"},
                          {"ItemID", "item-7"},
                          {"ReviewID", "ignored"},
                          {"Action", "ehrUpdatePatientRecord"},
                          {"Error", nullptr},
                          {"AdditionalInfo", {{"k", 1}}}};
    const auto built = build_signed_audit_request(request, &credentials, "0a1b2c3d", time_ms);
    ASSERT_TRUE(built);
    // The comma in the filter is encoded as %2C while the dot and underscore stay; the colons of
    // the time stay unencoded in the URL's path.
    EXPECT_EQ(built->url,
              "https://" + std::string(settings::audit_host) +
                  "/org-A1/_doc/2024-05-06T12:53:20.123Z-0a1b2c3d?filter_path=result%2C_shards.total");
    std::vector<std::string> names;
    for (const auto& header : built->headers) {
        names.push_back(header.first);
    }
    // The caller's two headers come first, then those the signer adds, with authorization last.
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "host", "x-amz-date", "x-amz-security-token",
                                               "x-amz-content-sha256", "authorization"}));
    EXPECT_EQ(built->headers[1].second, settings::audit_host);
    // Compared as text, so the order of the members is pinned along with their values. A change in
    // the order of assignments in audit_document breaks this.
    EXPECT_EQ(
        built->body,
        R"({"timestamp":"2024-05-06T12:53:20.123Z","OrgID":"A1","UserInfo":{"UserID":"u1","Username":"dr.who"},)"
        R"("PatientInfo":{"NHSNumber":"9434765919","ReviewID":"item-7"},"Action":{"id":"ehrUpdatePatientRecord",)"
        R"("description":"Add info to patient's electronic health record","requestSpecific":true},)"
        R"("Result":{"Success":true,"Error":{}},"AdditionalInfo":{"k":1}})");
}

TEST(AuditRequest, ActionDecidesThePatientFields) {
    // The login row is not request-specific, so the NHSNumber and ItemID given here must not
    // appear in the document.
    const Json login = document_of({{"NHSNumber", "9434765919"}, {"ItemID", "i"}, {"Action", "login"}});
    EXPECT_EQ(login["PatientInfo"], (Json{{"NHSNumber", ""}, {"ReviewID", ""}}));
    EXPECT_EQ(login["Action"]["requestSpecific"], false);
    // Three ways to have no known action: the member left out, a wrong letter case and an unlisted
    // id. In each, the Action member is missing and the patient fields are copied.
    for (const Json& action : {Json(), Json("Login"), Json("unknown")}) {
        Json request = {{"NHSNumber", "9434765919"}, {"ItemID", "i"}};
        // A null in the list stands for leaving the member out.
        if (!action.is_null()) {
            request["Action"] = action;
        }
        const Json document = document_of(request);
        EXPECT_FALSE(document.contains("Action")) << action;
        EXPECT_EQ(document["PatientInfo"], (Json{{"NHSNumber", "9434765919"}, {"ReviewID", "i"}})) << action;
    }
}

TEST(AuditRequest, ErrorTruthinessDecidesTheResult) {
    // The error is null both for a null member and for a missing one, so `present` tells the two
    // apart.
    struct Case {
        Json error;
        bool present;
        bool success;
    };
    // Follows JavaScript truthiness: null, false and 0 are successes, while an empty object or
    // array is a failure just as "boom" is.
    const Case cases[] = {{nullptr, true, true}, {Json::object(), true, false},
                          {Json(), false, true}, {false, true, true},
                          {0, true, true},       {"", true, true},
                          {"boom", true, false}, {Json::array(), true, false}};
    for (const auto& c : cases) {
        Json request = Json::object();
        if (c.present) {
            request["Error"] = c.error;
        }
        const Json result = document_of(request)["Result"];
        EXPECT_EQ(result["Success"], c.success) << c.error;
        // A failure wraps the original value, so "boom" becomes {"data":"boom"}; a success stores
        // an empty object and drops the falsy value.
        const Json expected = c.success ? Json::object() : Json{{"data", c.error}};
        EXPECT_EQ(result["Error"], expected) << c.error;
    }
}

TEST(AuditRequest, IndexFromOrganisationUnchanged) {
    struct Case {
        Json org;
        const char* index;
    };
    // The organisation's text enters the path as it is, blank included. A number is turned into
    // text, and a missing member reads "undefined".
    for (const Case& c :
         {Case{"Org A", "/org-Org A/"}, Case{42, "/org-42/"}, Case{Json(), "/org-undefined/"}}) {
        Json request = Json::object();
        if (!c.org.is_null()) {
            request["OrgID"] = c.org;
        }
        const auto built = build_signed_audit_request(request, &credentials, "k", time_ms);
        ASSERT_TRUE(built);
        EXPECT_NE(built->url.find(c.index), std::string::npos) << built->url;
    }
    // The document keeps the number 42 even though the index name holds it as text.
    EXPECT_EQ(document_of({{"OrgID", 42}})["OrgID"], 42);
    // The UserInfo object is written even when the request has neither of its members.
    EXPECT_EQ(document_of(Json::object())["UserInfo"], Json::object());
}

TEST(AuditRequest, Credentials) {
    struct Case {
        Json credentials;
        bool builds;
        bool token;
    };
    // The falsy tokens build a request without the token header, the truthy non-string ones build
    // nothing, and neither does a missing or non-string key.
    const Case cases[] = {
        {{{"accessKeyId", ""}, {"secretAccessKey", "s"}}, true, false},
        {{{"accessKeyId", "a"}, {"secretAccessKey", "s"}, {"sessionToken", nullptr}}, true, false},
        {{{"accessKeyId", "a"}, {"secretAccessKey", "s"}, {"sessionToken", ""}}, true, false},
        {{{"accessKeyId", "a"}, {"secretAccessKey", "s"}, {"sessionToken", 0}}, true, false},
        {{{"accessKeyId", "a"}, {"secretAccessKey", "s"}, {"sessionToken", "t"}}, true, true},
        {{{"accessKeyId", "a"}, {"secretAccessKey", "s"}, {"sessionToken", true}}, false, false},
        {{{"accessKeyId", "a"}, {"secretAccessKey", "s"}, {"sessionToken", 5}}, false, false},
        {{{"accessKeyId", "a"}}, false, false},
        {{{"accessKeyId", 1}, {"secretAccessKey", "s"}}, false, false},
        {"text", false, false},
    };
    for (const auto& c : cases) {
        const auto built = build_signed_audit_request(Json::object(), &c.credentials, "k", time_ms);
        ASSERT_EQ(built.has_value(), c.builds) << c.credentials;
        if (built) {
            // Looks for the header itself, since a dropped token must leave no header behind.
            const bool has_token = std::ranges::any_of(
                built->headers, [](const auto& header) { return header.first == "x-amz-security-token"; });
            EXPECT_EQ(has_token, c.token) << c.credentials;
        }
    }
    EXPECT_FALSE(build_signed_audit_request(Json::object(), nullptr, "k", time_ms));
    // The credentials are good here, so the refusal can come only from the time.
    EXPECT_FALSE(build_signed_audit_request(Json::object(), &credentials, "k", std::nan("")));
}

// Guards against hidden state: nothing but the arguments may shape the request.
TEST(AuditRequest, SameInputsSameRequestLaterTimeNewIdentifier) {
    const Json request = {{"OrgID", "A1"}};
    const auto first = build_signed_audit_request(request, &credentials, "k", time_ms);
    const auto again = build_signed_audit_request(request, &credentials, "k", time_ms);
    // One second later moves the time in the path from 12:53:20.123 to 12:53:21.123, which makes
    // it a different document.
    const auto later = build_signed_audit_request(request, &credentials, "k", time_ms + 1000);
    ASSERT_TRUE(first && again && later);
    EXPECT_EQ(first->url, again->url);
    EXPECT_EQ(first->headers, again->headers);
    EXPECT_EQ(first->body, again->body);
    EXPECT_NE(first->url, later->url);
}

}  // namespace
}  // namespace zorvi::integrations::audit
