/*
 * Runs the channel against an in-memory domain, with no network and a fixed clock. FakeDomain
 * replaces the four functions of an AuditLogClient: its transport records each request and hands
 * out queued answers in order, and its log collects the lines. The tests queue answers, make a
 * call, then compare the reply, the number and content of the requests, and the logged lines.
 * Since clock and key are constant, URLs and clock offsets can be worked out beforehand.
 */
#include "integrations/audit/audit_channel.h"

#include <deque>
#include <mutex>

#include <gtest/gtest.h>

namespace zorvi::integrations::audit {
namespace {

constexpr double now = 1715000000000.0;  // Mon, 06 May 2024 12:53:20 GMT

const Json credentials = {{"accessKeyId", "AKID"}, {"secretAccessKey", "secret"}, {"sessionToken", "tok"}};

// Passes the member checks while using their leeway: UserID is empty, Error is null and
// AdditionalInfo is absent. Tests change one member at a time, so a refusal can only come from
// that member.
Json valid_data() {
    return {{"OrgID", "A1"}, {"Username", "dr.who"}, {"UserID", ""},    {"NHSNumber", "9434765919"},
            {"ItemID", "i"}, {"Action", "login"},    {"Error", nullptr}};
}

// Sorts answers as the channel expects from its transport: 2xx is a response, while any other
// status, a 303 included, is an error that carries the response.
net::PeerResult status(std::uint16_t code, std::string body = "",
                       std::map<std::string, std::string> headers = {}) {
    net::PeerResponse response;
    response.status = code;
    response.body.assign(body.begin(), body.end());
    response.headers = std::move(headers);
    if (code >= 200 && code <= 299) {
        return response;
    }
    return std::unexpected(net::PeerError(net::PeerStatusError{std::move(response)}));
}

// The client's functions capture this, so a FakeDomain must stay where it was built; its mutex
// member also rules out copying and moving.
struct FakeDomain {
    FakeDomain() : client(std::make_shared<AuditLogClient>()) {
        client->transport = [this](net::PeerRequest request, std::stop_token) {
            std::lock_guard lock(mutex);
            requests.push_back(std::move(request));
            // With the queue empty the domain stores the document, so tests queue only failures
            // and a second attempt succeeds by default.
            if (answers.empty()) {
                return status(201);
            }
            auto answer = std::move(answers.front());
            answers.pop_front();
            return answer;
        };
        client->clock = [] { return now; };
        client->id_generator = [] { return std::string("0a1b2c3d"); };
        client->log = [this](const std::string& line) { lines.push_back(line); };
    }

    // The list is the first argument of the call. The empty stop token can never ask for a stop.
    HandlerResult call(const Json& list) { return post_audit_log(*client, Args{list}, {}); }

    std::mutex mutex;
    std::deque<net::PeerResult> answers;
    std::vector<net::PeerRequest> requests;
    std::vector<std::string> lines;
    // Declared last and so destroyed first, before the containers that its functions write to,
    // unless a test keeps another reference.
    std::shared_ptr<AuditLogClient> client;
};

Json reply(double code, std::string message, Json data = Json::object()) {
    return {{"code", code}, {"message", message}, {"data", data}};
}

// Names are compared in exact case. The marker keeps a missing header apart from one with an empty
// value.
std::string header_of(const net::PeerRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) {
            return value;
        }
    }
    return "<absent>";
}

TEST(AuditChannel, StoresADocumentAndAnswersOk) {
    FakeDomain domain;
    const auto result = domain.call({"postAuditLog", valid_data(), credentials});
    ASSERT_TRUE(result.is_value());
    EXPECT_EQ(result.json(), reply(200, "OK"));
    ASSERT_EQ(domain.requests.size(), 1u);
    const auto& request = domain.requests[0];
    EXPECT_EQ(request.method, "PUT");
    EXPECT_FALSE(request.follow_redirects);
    // The path is built from the organisation, the signing time in UTC and the key; here the time
    // is the fixed clock with a zero offset.
    EXPECT_NE(
        request.url.find("/org-A1/_doc/2024-05-06T12:53:20.000Z-0a1b2c3d?filter_path=result%2C_shards.total"),
        std::string::npos);
    EXPECT_EQ(header_of(request, "x-amz-security-token"), "tok");
    EXPECT_TRUE(domain.lines.empty());
}

TEST(AuditChannel, ArgumentErrors) {
    FakeDomain domain;
    EXPECT_EQ(domain.call(Json()).error_text(), "args is not iterable");
    EXPECT_EQ(domain.call({"postAuditLog"}).error_text(),
              "Cannot destructure property 'OrgID' of 'requestData' as it is undefined.");
    EXPECT_EQ(domain.call({"postauditlog", valid_data()}).json()["message"], "Unknown action");
    EXPECT_EQ(domain.call(Json::array()).json()["message"], "Unknown action");
    // Unlike the missing element above, a null one exists and can be checked, so it gets the 400
    // envelope and not an error text.
    EXPECT_EQ(domain.call({"postAuditLog", nullptr}).json(), reply(400, "Invalid parameters"));
    EXPECT_TRUE(domain.requests.empty());
}

// Each case sets or removes one member of otherwise valid data. Null and absent are separate cases
// because they can differ: Action may be absent, while a null NHSNumber is refused.
TEST(AuditChannel, MemberChecks) {
    struct Case {
        const char* member;
        Json value;  // null in a Json() slot with `remove` set means the member is absent
        bool remove;
        bool accepted;
    };
    const Case cases[] = {
        {"NHSNumber", "", false, true},
        {"NHSNumber", "123456789", false, false},
        {"NHSNumber", "12345678901", false, false},
        {"NHSNumber", "12345678a0", false, false},
        {"NHSNumber", nullptr, false, false},
        {"UserID", "", false, true},
        {"OrgID", "", false, false},
        {"Username", 7, false, false},
        {"ItemID", Json(), true, false},
        {"Action", Json(), true, true},
        {"Action", "Login", false, false},
        {"Error", Json(), true, false},
        {"Error", Json::array(), false, false},
        {"Error", Json::object(), false, true},
        {"AdditionalInfo", nullptr, false, false},
        {"AdditionalInfo", Json::array(), false, false},
        {"AdditionalInfo", Json::object(), false, true},
        // The organisation names a path segment of the signed PUT; nothing may leave or bend it.
        {"OrgID", "x/../other", false, false},
        {"OrgID", "a\\b", false, false},
        {"OrgID", "a?b", false, false},
        {"OrgID", "a#b", false, false},
        {"OrgID", "a%2Fb", false, false},
        {"OrgID", "a\nb", false, false},
        {"OrgID", "Org A", false, true},
    };
    for (const auto& c : cases) {
        FakeDomain domain;
        Json data = valid_data();
        if (c.remove) {
            data.erase(c.member);
        } else {
            data[c.member] = c.value;
        }
        const auto result = domain.call({"postAuditLog", data, credentials});
        // Both sides are booleans: the 400 reply must appear exactly when the case is not
        // accepted.
        EXPECT_EQ(result.json() == reply(400, "Invalid parameters"), !c.accepted)
            << c.member << " " << c.value;
        EXPECT_EQ(domain.requests.size(), c.accepted ? 1u : 0u) << c.member << " " << c.value;
    }
}

TEST(AuditChannel, FailuresAreAnsweredAndLoggedWithoutContent) {
    struct Case {
        const char* name;
        std::optional<net::PeerResult> answer;  // none: no credentials, so no request
        Json reply;
        std::string line;
    };
    const std::string prefix = "opensearch AUDIT_POST_FAILED ";
    // Types reach both reply and log, while the reason shows up only as a category. In "parse
    // failure" the upper-case F still matches because the reason is lowered first. "null type"
    // differs from an absent type: the reply has a null member and the log says null, not none.
    const Case cases[] = {
        {"no request", std::nullopt, reply(500, "Unknown error"),
         "status=none response=no transport=none errorType=none rootCause=none reasonCategory=none"},
        {"timeout", std::unexpected(net::PeerError(net::PeerTimeout{})), reply(500, "Unknown error"),
         "status=none response=no transport=ECONNABORTED errorType=none rootCause=none reasonCategory=none"},
        {"refused", std::unexpected(net::PeerError(net::PeerTransportError{"m", "ECONNREFUSED"})),
         reply(500, "Unknown error"),
         "status=none response=no transport=ECONNREFUSED errorType=none rootCause=none reasonCategory=none"},
        {"other", std::unexpected(net::PeerError(net::PeerOtherError{"m"})), reply(500, "Unknown error"),
         "status=none response=no transport=none errorType=none rootCause=none reasonCategory=none"},
        {"parse failure",
         status(400, R"({"error":{"type":"mapper_parsing_exception","reason":"Failed to parse field",)"
                     R"("root_cause":[{"type":"json_parse_exception","reason":"x"}]}})"),
         reply(400, "Bad Request",
               {{"type", "mapper_parsing_exception"}, {"rootCauseType", "json_parse_exception"}}),
         "status=400 response=yes transport=ERR_BAD_REQUEST errorType=mapper_parsing_exception "
         "rootCause=json_parse_exception reasonCategory=field-parse-failure"},
        {"first rule wins",
         status(400, R"({"error":{"reason":"Limit of total fields ... failed to parse"}})"),
         reply(400, "Bad Request"),
         "status=400 response=yes transport=ERR_BAD_REQUEST errorType=none rootCause=none "
         "reasonCategory=total-fields-limit"},
        {"mapper words", status(400, R"({"error":{"reason":"MAPPER [x] of DIFFERENT TYPE"}})"),
         reply(400, "Bad Request"),
         "status=400 response=yes transport=ERR_BAD_REQUEST errorType=none rootCause=none "
         "reasonCategory=mapper-type-conflict"},
        {"not json", status(503, "<html>"), reply(503, "Service Unavailable"),
         "status=503 response=yes transport=ERR_BAD_RESPONSE errorType=none rootCause=none "
         "reasonCategory=none"},
        {"no phrase", status(599), reply(599, ""),
         "status=599 response=yes transport=ERR_BAD_RESPONSE errorType=none rootCause=none "
         "reasonCategory=none"},
        {"null type", status(409, R"({"error":{"type":null,"reason":"something"}})"),
         reply(409, "Conflict", {{"type", nullptr}}),
         "status=409 response=yes transport=ERR_BAD_REQUEST errorType=null rootCause=none "
         "reasonCategory=other"},
        {"redirect is the answer", status(303, "", {{"location", "https://elsewhere.example/"}}),
         reply(303, "See Other"),
         "status=303 response=yes transport=ERR_BAD_REQUEST errorType=none rootCause=none "
         "reasonCategory=none"},
    };
    for (const auto& c : cases) {
        FakeDomain domain;
        if (c.answer) {
            domain.answers.push_back(*c.answer);
        }
        // Without credentials the list has two elements and no request is built. No answer is
        // queued then, so a request sent by mistake would get 201 and fail the comparison.
        const auto result = domain.call(c.answer ? Json{"postAuditLog", valid_data(), credentials}
                                                 : Json{"postAuditLog", valid_data()});
        EXPECT_EQ(result.json(), c.reply) << c.name;
        // An assertion that ends the test, as the next line reads element 0.
        ASSERT_EQ(domain.lines.size(), 1u) << c.name;
        EXPECT_EQ(domain.lines[0], prefix + c.line) << c.name;
    }
}

TEST(AuditChannel, AdoptsTheDomainClockOnceAfterA403) {
    struct Case {
        const char* date;
        bool retried;
    };
    // The offset starts at zero, so the distance from 12:53:20 alone decides. 12:58:20 is 300
    // seconds ahead, exactly the threshold, and is adopted; one second less gives 299000 and the
    // 403 stands. A null date leaves the header out.
    const Case cases[] = {
        {"Mon, 06 May 2024 13:03:20 GMT", true},   // ten minutes ahead
        {"Mon, 06 May 2024 12:58:20 GMT", true},   // exactly 300000 ms
        {"Mon, 06 May 2024 12:58:19 GMT", false},  // 299000 ms
        {"not a date", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        FakeDomain domain;
        std::map<std::string, std::string> headers;
        if (c.date != nullptr) {
            headers["date"] = c.date;
        }
        // Only the first attempt has a queued answer, so a retry gets the default 201.
        domain.answers.push_back(status(403, "", headers));
        const auto result = domain.call({"postAuditLog", valid_data(), credentials});
        ASSERT_EQ(domain.requests.size(), c.retried ? 2u : 1u) << (c.date ? c.date : "none");
        EXPECT_EQ(result.json(), c.retried ? reply(200, "OK") : reply(403, "Forbidden"));
        // A 403 that the retry overcomes leaves no line in the log.
        EXPECT_EQ(domain.lines.size(), c.retried ? 0u : 1u);
        if (c.retried) {
            // The same document key, signed with the adopted clock.
            const auto first = domain.requests[0].url;
            const auto second = domain.requests[1].url;
            EXPECT_NE(first, second);
            // The signing time stands before the key and differs between attempts, so the
            // comparison starts at the key.
            EXPECT_EQ(first.substr(first.find("-0a1b2c3d")), second.substr(second.find("-0a1b2c3d")));
        }
    }
}

// The first 403 is ten minutes ahead and sets the offset to 600000. The second is seventy minutes
// ahead, which would give 4200000, but the call has used its one retry and does not look at that
// date. The offset therefore stays at 600000.
TEST(AuditChannel, OffsetStaysAndASecond403IsFinal) {
    FakeDomain domain;
    const std::map<std::string, std::string> ahead{{"date", "Mon, 06 May 2024 13:03:20 GMT"}};
    domain.answers.push_back(status(403, "", ahead));
    domain.answers.push_back(status(403, "", {{"date", "Mon, 06 May 2024 14:03:20 GMT"}}));
    EXPECT_EQ(domain.call({"postAuditLog", valid_data(), credentials}).json(), reply(403, "Forbidden"));
    EXPECT_EQ(domain.requests.size(), 2u);
    EXPECT_EQ(domain.client->clock_offset_ms.load(), 600000);
    ASSERT_EQ(domain.lines.size(), 1u);

    // Cleared so that element 0 is the next call's request. That call is signed ten minutes ahead
    // from the start, with no 403 needed.
    domain.requests.clear();
    EXPECT_EQ(domain.call({"postAuditLog", valid_data(), credentials}).json(), reply(200, "OK"));
    EXPECT_NE(domain.requests[0].url.find("2024-05-06T13:03:20.000Z"), std::string::npos);
}

TEST(AuditChannel, DocumentIdsAreEightHexCharacters) {
    const std::string id = new_document_id();
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two draws in a row differ unless 32 random bits coincide, about one chance in 4.3 billion.
    EXPECT_NE(new_document_id(), new_document_id());
}

}  // namespace
}  // namespace zorvi::integrations::audit
