/*
 * Turns one call's argument list into a signed PUT and its outcome into a {code, message, data}
 * reply. post_audit_log checks the arguments, draws a document key and has post_audit_document
 * sign and send. After a 403, apply_clock_skew may replace the client's clock offset, and the send
 * is then repeated once. A remaining failure becomes a FailureReport, from which both the log line
 * and the reply are made. Calls on several threads share their client's atomic offset and the lock
 * around standard error.
 */
#include "integrations/audit/audit_channel.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/text_case.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "integrations/audit/audit_request.h"
#include "integrations/conventions.h"
#include "js/date_parse.h"
#include "js/time_value.h"

namespace zorvi::integrations::audit {
namespace {

// A domain clock this far from ours, or farther, is adopted after a 403.
constexpr std::int64_t skew_threshold_ms = 300000;

// One static lock serves all callers, so lines from different threads do not mix. The precision
// carries the length, as a string_view need not end in a null byte.
void write_stderr_line(std::string_view line) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

bool is_text(const Json* value) {
    return value != nullptr && value->is_string();
}

// An organisation identifier becomes a path segment of the signed PUT, so nothing in it may leave that
// segment or change how the path reads.
bool is_safe_segment(const std::string& text) {
    // Bytes are compared as unsigned, so UTF-8 bytes from 0x80 up are not taken for control
    // characters. '%' is refused because a%2Fb could be decoded to a slash later. Empty text
    // passes here.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '%') {
            return false;
        }
    }
    return true;
}

bool is_nhs_number_text(const Json* value) {
    if (!is_text(value)) {
        return false;
    }
    const auto& text = value->get_ref<const std::string&>();
    // Empty text passes; otherwise exactly ten ASCII digits are needed: 9434765919 passes,
    // 123456789 and 12345678a0 do not.
    return text.empty() ||
           (text.size() == 10 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }));
}

// Expects an object, which the caller tests first. OrgID and Username must be non-empty text;
// UserID and ItemID may be empty but not absent. Error must be present, even if only as null.
bool members_valid(const Json& data) {
    const Json* org = json::find(data, "OrgID");
    if (!is_text(org) || org->get_ref<const std::string&>().empty() ||
        !is_safe_segment(org->get<std::string>())) {
        return false;
    }
    const Json* username = json::find(data, "Username");
    if (!is_text(username) || username->get_ref<const std::string&>().empty()) {
        return false;
    }
    if (!is_text(json::find(data, "UserID")) || !is_nhs_number_text(json::find(data, "NHSNumber")) ||
        !is_text(json::find(data, "ItemID"))) {
        return false;
    }
    // Action may be left out, but one that is present must be a known action; null is refused.
    if (const Json* action = json::find(data, "Action");
        action != nullptr && (!action->is_string() || !is_audit_action(action->get<std::string>()))) {
        return false;
    }
    const Json* error = json::find(data, "Error");
    if (error == nullptr || !(error->is_object() || error->is_null())) {
        return false;
    }
    const Json* extra = json::find(data, "AdditionalInfo");
    return extra == nullptr || extra->is_object();
}

Json audit_response(double code, std::string_view message, Json data) {
    Json reply = Json::object();
    reply["code"] = js_number(code);
    reply["message"] = message;
    reply["data"] = std::move(data);
    return reply;
}

// NoRequest means that no signed request could be built, so nothing was sent. Sent carries no data
// because the response to a success is not read.
struct NoRequest {};
struct Sent {};
using Outcome = std::variant<Sent, NoRequest, net::PeerError>;

// Makes one attempt. The time is computed on each call, so a repeat after apply_clock_skew uses
// the new offset: 1715000000000 + 600000 gives 1715000600000.
Outcome post_audit_document(AuditLogClient& client, const Json& data, const Json* credentials,
                            const std::string& key, std::stop_token stop) {
    const double time = client.clock() + static_cast<double>(client.clock_offset_ms.load());
    auto signed_request = build_signed_audit_request(data, credentials, key, time);
    if (!signed_request) {
        return NoRequest{};
    }
    net::PeerRequest request = net::new_peer_request("PUT", signed_request->url);
    request.body =
        std::make_shared<const net::Bytes>(signed_request->body.begin(), signed_request->body.end());
    // A redirect answer is the domain's answer: following one could turn the PUT into a GET that carries
    // the session token elsewhere and reads as stored.
    request.follow_redirects = false;
    for (auto& [name, value] : signed_request->headers) {
        request = net::request_header_owned(std::move(request), name, std::move(value));
    }
    auto result = client.transport(std::move(request), std::move(stop));
    if (result) {
        return Sent{};
    }
    return std::move(result.error());
}

// Converting a double outside the 64-bit range is undefined, so such values are clamped. The upper
// literal rounds to 2^63, the first value that no longer fits, hence >=. NaN passes both tests, so
// the caller must rule it out.
std::int64_t truncate_to_int64(double value) {
    if (value >= 9223372036854775807.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

// Returns true only when it has replaced the offset, which tells the caller that a second attempt
// will carry a different time. Other errors, other statuses and an unreadable date change nothing.
bool apply_clock_skew(AuditLogClient& client, const net::PeerError& error) {
    const auto* status = std::get_if<net::PeerStatusError>(&error);
    if (status == nullptr || status->response.status != 403) {
        return false;
    }
    const std::string date(net::response_header(status->response.headers, "date").value_or(""));
    const double server = js::js_date_parse(unicode::utf8_to_utf16(date));
    if (std::isnan(server)) {
        return false;
    }
    // Measured from the bare clock, without the current offset, because the result replaces that
    // offset and is not added to it. A domain at 13:03:20 against our 12:53:20 gives 600000.
    const std::int64_t skew = truncate_to_int64(server - client.clock());
    const std::int64_t current = client.clock_offset_ms.load();
    // Subtracting as doubles avoids integer overflow when the skew was clamped. With an offset of
    // 600000 and a new skew of 610000 the difference is 10000, so the 403 stands.
    const double difference = std::abs(static_cast<double>(skew) - static_cast<double>(current));
    if (difference <= static_cast<double>(skew_threshold_ms - 1)) {
        return false;
    }
    client.clock_offset_ms.exchange(skew);
    return true;
}

// A status missing from the table, such as 599 or any 2xx, gives an empty phrase. The views point
// at string literals and stay valid.
std::string_view reason_phrase(int status) {
    static const std::pair<int, std::string_view> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : phrases) {
        if (code == status) {
            return phrase;
        }
    }
    return "";
}

struct ReasonRule {
    std::vector<std::vector<std::string_view>> any_of;  // any group whose words all occur
    std::string_view category;
};

// Expects lower-case text, as the search is case-sensitive. Rules are tried in table order and the
// first match wins, so their order matters: a reason with both "limit of total fields" and "failed
// to parse" gives total-fields-limit. Within a group all words must occur, so "mapper" alone does
// not match.
std::string_view reason_category(const std::string& reason) {
    static const ReasonRule rules[] = {
        {{{"limit of total fields"}}, "total-fields-limit"},
        {{{"more than 1 type"}}, "multiple-mapping-types"},
        {{{"cannot be changed from type"}, {"mapper", "different type"}}, "mapper-type-conflict"},
        {{{"cannot be merged"}, {"can not be merged"}, {"can't merge"}}, "mapping-merge-conflict"},
        {{{"immense term"}}, "immense-term"},
        {{{"failed to parse"}, {"parse_exception"}}, "field-parse-failure"},
        {{{"mapping depth"}, {"limit of nested"}}, "mapping-depth-or-nesting-limit"},
        {{{"maximum shards open"}, {"total shards, but this cluster"}}, "shard-limit-exceeded"},
    };
    if (reason.empty()) {
        return "none";
    }
    for (const auto& rule : rules) {
        for (const auto& group : rule.any_of) {
            if (std::ranges::all_of(
                    group, [&](std::string_view word) { return reason.find(word) != std::string::npos; })) {
                return rule.category;
            }
        }
    }
    return "other";
}

// An empty optional means the part was absent and is logged as none. The two type members can also
// hold a JSON null sent by the domain, which is logged as null and copied into the reply.
struct FailureReport {
    std::optional<int> status;
    std::optional<std::string> status_text;
    std::optional<std::string> transport_code;
    std::optional<Json> error_type;
    std::optional<Json> root_cause_type;
    std::string reason_category = "none";
};

// Works like JavaScript's ?. operator: a missing or null value, or a failed lookup, gives a null
// pointer, so calls can be chained without checks. A member that is present but null still gives a
// pointer.
const Json* optional_get(const Json* value, std::string_view key) {
    if (value == nullptr || value->is_null()) {
        return nullptr;
    }
    auto got = js_get(value, key);
    return got ? *got : nullptr;
}

FailureReport status_report(const net::PeerResponse& response) {
    FailureReport report;
    report.status = response.status;
    report.status_text =
        std::string(response.status >= 100 && response.status <= 999 ? reason_phrase(response.status) : "");
    report.transport_code = response.status >= 500 ? "ERR_BAD_RESPONSE" : "ERR_BAD_REQUEST";
    // When the body is not JSON, such as an HTML page, the status parts are still reported.
    const auto body = json::parse(
        std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
    if (!body) {
        return report;
    }
    const Json* err = optional_get(&*body, "error");
    const Json* root_causes = optional_get(err, "root_cause");
    const Json* rc = optional_get(root_causes, "0");
    if (const Json* type = optional_get(err, "type")) {
        report.error_type = *type;
    }
    if (const Json* type = optional_get(rc, "type")) {
        report.root_cause_type = *type;
    }
    std::string reason;
    // The two reasons are joined before matching, so a group's words may be spread over both.
    // "Failed to parse field" and "x" become "failed to parse field x", which gives
    // field-parse-failure.
    for (const Json* part : {optional_get(err, "reason"), optional_get(rc, "reason")}) {
        if (part != nullptr && part->is_string()) {
            reason += (reason.empty() ? "" : " ") + part->get<std::string>();
        }
    }
    report.reason_category = std::string(reason_category(text_case::to_lower(reason)));
    return report;
}

// NoRequest and error kinds not handled below leave the report empty, which is logged as none
// throughout.
FailureReport failure_report(const Outcome& outcome) {
    FailureReport report;
    const auto* error = std::get_if<net::PeerError>(&outcome);
    if (error == nullptr) {
        return report;
    }
    if (std::holds_alternative<net::PeerTimeout>(*error)) {
        report.transport_code = "ECONNABORTED";
    } else if (const auto* transport = std::get_if<net::PeerTransportError>(error)) {
        if (!transport->code.empty()) {
            report.transport_code = transport->code;
        }
    } else if (const auto* status = std::get_if<net::PeerStatusError>(error)) {
        report = status_report(status->response);
    }
    return report;
}

std::string log_line(const FailureReport& report) {
    return fmt::format(
        "opensearch AUDIT_POST_FAILED status={} response={} transport={} errorType={} rootCause={} "
        "reasonCategory={}",
        report.status ? std::to_string(*report.status) : "none", report.status ? "yes" : "no",
        report.transport_code.value_or("none"),
        report.error_type ? value_to_js_string(&*report.error_type) : "none",
        report.root_cause_type ? value_to_js_string(&*report.root_cause_type) : "none",
        report.reason_category);
}

// Without a response there is no status to pass on, so the page gets 500 and empty data, as only
// status_report sets the types.
Json failure_reply(const FailureReport& report) {
    Json data = Json::object();
    if (report.error_type) {
        data["type"] = *report.error_type;
    }
    if (report.root_cause_type) {
        data["rootCauseType"] = *report.root_cause_type;
    }
    if (report.status) {
        return audit_response(*report.status, report.status_text.value_or(""), std::move(data));
    }
    return audit_response(500, "Unknown error", std::move(data));
}

}  // namespace

std::string new_document_id() {
    return uuid_v4().substr(0, 8);
}

// Each call makes a new client with a zero offset; an adopted offset is shared only through the
// same client.
std::shared_ptr<AuditLogClient> default_audit_log_client() {
    auto client = std::make_shared<AuditLogClient>();
    client->transport = net::transport_over(net::secure_peer_client());
    client->clock = [] { return js::now_ms(); };
    client->id_generator = new_document_id;
    client->log = [](const std::string& line) { write_stderr_line(line); };
    return client;
}

HandlerResult post_audit_log(AuditLogClient& client, const Args& args, std::stop_token stop) {
    auto list = args_array(args.empty() ? nullptr : &args[0]);
    if (!list) {
        return HandlerResult::error(list.error());
    }
    if (list->empty() || !(*list)[0].is_string() || (*list)[0].get<std::string>() != "postAuditLog") {
        write_stderr_line("Error: Unknown action");
        return HandlerResult::value(unknown_action_response());
    }
    // A missing second element gives an error text, while one that is present but null gets the
    // 400 reply below.
    if (list->size() < 2) {
        return HandlerResult::error(
            "Cannot destructure property 'OrgID' of 'requestData' as it is undefined.");
    }
    // Both refer into list, which must stay unchanged until the last send. Credentials left out
    // become a null pointer.
    const Json& data = (*list)[1];
    const Json* credentials = list->size() > 2 ? &(*list)[2] : nullptr;
    if (!data.is_object() || !members_valid(data)) {
        return HandlerResult::value(audit_response(400, "Invalid parameters", Json::object()));
    }
    const Json copy = data;
    // Drawn once per call, so both attempts use the same key and only the signing time in the URL
    // differs.
    const std::string key = client.id_generator();
    Outcome outcome = post_audit_document(client, copy, credentials, key, stop);
    // Not a loop, so a second 403 is final. The skew rule must run before the resend, which reads
    // the offset it stored.
    if (const auto* error = std::get_if<net::PeerError>(&outcome);
        error != nullptr && apply_clock_skew(client, *error)) {
        outcome = post_audit_document(client, copy, credentials, key, stop);
    }
    if (std::holds_alternative<Sent>(outcome)) {
        return HandlerResult::value(audit_response(200, "OK", Json::object()));
    }
    const FailureReport report = failure_report(outcome);
    client.log(log_line(report));
    return HandlerResult::value(failure_reply(report));
}

// The handler shares ownership of the client and so keeps it alive while registered.
void register_audit_channel(Router& router, std::shared_ptr<AuditLogClient> client) {
    router.register_handler("opensearch", [client = std::move(client)](Args args, std::stop_token stop) {
        return post_audit_log(*client, args, std::move(stop));
    });
}

}  // namespace zorvi::integrations::audit
