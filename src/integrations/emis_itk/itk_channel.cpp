#include "integrations/emis_itk/itk_channel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/settings.h"
#include "base/text_case.h"
#include "base/unicode.h"
#include "base/url.h"
#include "integrations/conventions.h"
#include "integrations/emis_itk/compact_xml.h"
#include "integrations/emis_itk/medical_record.h"
#include "integrations/redact.h"
#include "js/number.h"
#include "js/text.h"

namespace zorvi::emis_itk {
namespace {

using integrations::HandlerResult;
using integrations::js_get;
using integrations::json_truthy;
using integrations::response_envelope;
using integrations::value_to_js_string;

constexpr std::string_view server_timeout_message =
    "EMIS Web server timeout. This can happen when transferring large amounts of information or trying to "
    "connect "
    "without an HSCN connection.<br><br>Please try again.";
constexpr std::string_view client_timeout_message =
    "EMIS Client timeout. This can happen when transferring large amounts of information or trying to "
    "connect "
    "without an HSCN connection.<br><br>Please try again.";

struct ItkRequestError {
    std::string message;
    std::optional<std::string> code;
    std::optional<std::string> body;
};

// A reply, or an error text that ends the handler.
using Outcome = Result<Json, std::string>;

std::string body_text(const net::Bytes& bytes) {
    std::string text =
        unicode::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    return text;
}

Json reply(int code, std::string_view message, std::optional<Json> data) {
    if (data)
        return response_envelope(code, message, std::move(*data));
    return Json{{"code", code}, {"message", message}};
}

bool is_network_timeout(const std::optional<std::string>& code) {
    return code == "ETIMEDOUT" || code == "ECONNABORTED" || code == "ESOCKETTIMEDOUT";
}

// The `in` operator of JavaScript.
Result<bool, std::string> has_key(const Json* value, std::string_view key) {
    if (value && value->is_object())
        return json::find(*value, key) != nullptr;
    if (value && value->is_array()) {
        std::string_view digits = key;
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        if (digits.empty() ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        return std::stoull(std::string(digits)) < value->size();
    }
    return fail("Cannot use 'in' operator to search for '" + std::string(key) + "' in " +
                value_to_js_string(value));
}

std::optional<std::chrono::milliseconds> timeout_of(const Json* value, ItkRequestError& error) {
    double milliseconds = 0;
    if (value && value->is_number()) {
        milliseconds = std::trunc(value->get<double>());
    } else if (value && value->is_boolean()) {
        milliseconds = value->get<bool>() ? 1 : 0;
    } else if (value && value->is_string()) {
        const std::string_view trimmed = js::trim(value->get_ref<const std::string&>());
        if (!trimmed.empty()) {
            const std::size_t digit = trimmed[0] == '+' || trimmed[0] == '-' ? 1 : 0;
            if (digit >= trimmed.size() || trimmed[digit] < '0' || trimmed[digit] > '9') {
                error = {"error trying to parse `config.timeout` to int", "ERR_BAD_OPTION_VALUE",
                         std::nullopt};
                return std::nullopt;
            }
            milliseconds = js::parse_int(trimmed, 10);
        }
    }
    if (!(milliseconds > 0))
        return std::chrono::milliseconds(60'000);
    return std::chrono::milliseconds(static_cast<long long>(std::min(milliseconds, 1e12)));
}

std::pair<std::string, std::string> host_and_port(std::string_view url_text) {
    auto url = Url::parse(url_text);
    if (!url)
        return {"", "80"};
    std::string port = url->port().empty() ? (url->scheme() == "https" ? "443" : "80") : url->port();
    return {url->hostname(), port};
}

Result<std::string, ItkRequestError> itk_http_request(const net::PeerTransport& transport,
                                                      const integrations::Args& list, const std::string& url,
                                                      bool test, std::stop_token stop) {
    ItkRequestError refused;
    const auto timeout = timeout_of(list.size() > 3 ? &list[3] : nullptr, refused);
    if (!timeout)
        return fail(refused);
    std::shared_ptr<const net::Bytes> body;
    if (list.size() > 1) {
        const Json& given = list[1];
        if (given.is_boolean() || given.is_number())
            return fail(ItkRequestError{
                "Data after transformation must be a string, an ArrayBuffer, a Buffer, or a Stream",
                "ERR_BAD_REQUEST", std::nullopt});
        if (given.is_string())
            body = std::make_shared<const net::Bytes>(given.get_ref<const std::string&>().begin(),
                                                      given.get_ref<const std::string&>().end());
        else if (given.is_structured()) {
            const std::string text = json::write(given);
            body = std::make_shared<const net::Bytes>(text.begin(), text.end());
        }
    }
    net::PeerRequest request = net::new_peer_request("POST", url);
    request = net::request_header(std::move(request), "Accept", "application/json, text/plain, */*");
    request = net::request_header(std::move(request), "Content-Type", "application/xml");
    request =
        net::request_header(std::move(request), "CertificateCommonName", test ? "KestrelinTest" : "Zorvi");
    request.timeout = *timeout;
    request.body = std::move(body);
    auto result = transport(std::move(request), std::move(stop));
    if (result)
        return body_text(result->body);
    const auto [host, port] = host_and_port(url);
    struct Mapper {
        const std::string& host;
        const std::string& port;
        ItkRequestError operator()(const net::PeerTimeout&) const {
            return {"timeout exceeded", "ECONNABORTED", {}};
        }
        ItkRequestError operator()(const net::PeerTransportError& error) const {
            if (error.code == "ECONNRESET")
                return {"read ECONNRESET", "ECONNRESET", {}};
            if (error.code == "ENOTFOUND")
                return {"getaddrinfo ENOTFOUND " + host, "ENOTFOUND", {}};
            return {"connect " + error.code + " " + host + ":" + port, error.code, {}};
        }
        ItkRequestError operator()(const net::PeerStatusError& error) const {
            const int status = error.response.status;
            return {"Request failed with status code " + std::to_string(status),
                    status < 500 ? "ERR_BAD_REQUEST" : "ERR_BAD_RESPONSE", body_text(error.response.body)};
        }
        ItkRequestError operator()(const net::PeerOtherError& error) const { return {error.message, {}, {}}; }
    };
    return fail(std::visit(Mapper{host, port}, result.error()));
}

// The SOAP body of an XML text: soap:Envelope, then soap:Body, each read as JavaScript would.
Result<std::optional<Json>, std::string> soap_body(std::string_view text) {
    auto document = parse_compact_xml(text);
    if (!document)
        return fail(document.error());
    auto envelope = js_get(&*document, "soap:Envelope");
    if (!envelope)
        return fail(envelope.error());
    auto body = js_get(*envelope, "soap:Body");
    if (!body)
        return fail(body.error());
    return *body ? std::optional<Json>(**body) : std::nullopt;
}

Outcome fault_reply(const ItkConfig& config, const Json* body, const std::string& message,
                    const std::optional<std::string>& data) {
    auto faulted = has_key(body, "soap:Fault");
    if (!faulted)
        return fail(faulted.error());
    const std::optional<Json> reply_data = data ? std::optional<Json>(*data) : std::nullopt;
    if (!*faulted)
        return reply(500, message, reply_data);
    const std::string fault = json::write(*json::find(*body, "soap:Fault"));
    const std::string text =
        fault.find("Server Not Reachable") != std::string::npos
            ? "Internal EMIS Error - Please contact EMIS for support"
            : "EMIS Server Error - Check ODS code is correct in Organisation Settings. If this "
              "problem persists, please contact " +
                  config.support_contact;
    return reply(500, text, reply_data);
}

Outcome itk_post(const ItkConfig& config, const integrations::Args& list, bool test, std::stop_token stop) {
    auto sent = itk_http_request(config.itk_transport, list, test ? config.test_url : config.itk_url, test,
                                 std::move(stop));
    if (sent) {
        if (sent->empty())
            return reply(500, "No data returned from EMIS", Json::object());
        return reply(200, "OK", *sent);
    }
    const ItkRequestError& error = sent.error();
    std::optional<Json> body = Json::object();
    if (error.body && !error.body->empty()) {
        auto read = soap_body(*error.body);
        if (!read)
            return fail(read.error());
        body = *read;
    }
    if (is_network_timeout(error.code))
        return reply(408, server_timeout_message, Json::object());
    if (error.code == "ENOTFOUND")
        return reply(500, "Unable to find EMIS Live endpoint. Please check your HSCN connection is active",
                     Json::object());
    return fault_reply(config, body ? &*body : nullptr, error.message, error.body);
}

Outcome itk_error(const ItkConfig& config, const Json* body, const std::string& text, bool nhs_check) {
    const Json* value = body;
    for (std::string_view key :
         {"itk:DistributionEnvelope", "itk:payloads", "itk:payload", "itk:InfrastructureResponse",
          "itk:errors", "itk:errorInfo", "itk:ErrorText", "_text"}) {
        auto next = js_get(value, key);
        if (!next)
            return fail(next.error());
        value = *next;
    }
    const std::string error_text = value_to_js_string(value);
    if (nhs_check && text_case::to_lower(error_text).find("nhs number") != std::string::npos)
        return reply(404, "Could not find EMIS patient record.", text);
    if (error_text.find("-171") != std::string::npos)
        return reply(401,
                     "Invalid EMIS username. Please go to your User Settings to update it. You can also test "
                     "your EMIS "
                     "connection from your User Settings to verify that your username is correct.",
                     text);
    if (error_text.find("-600") != std::string::npos)
        return reply(
            401,
            "Zorvi hasn't been activated as an allowed partner program within your EMIS organisation. Please "
            "refer to the Zorvi onboarding guide of how to activate Zorvi in EMIS or contact " +
                config.support_contact,
            text);
    return reply(500, error_text, text);
}

Result<const Json*, std::string> strict_path(const Json* value,
                                             std::initializer_list<std::string_view> path) {
    for (std::string_view key : path) {
        auto next = js_get(value, key);
        if (!next)
            return fail(next.error());
        value = *next;
    }
    return value;
}

Outcome soap_action(const ItkConfig& config, std::string_view action, const integrations::Args& list,
                    bool test, std::stop_token stop) {
    auto posted = itk_post(config, list, test, std::move(stop));
    if (!posted || (*posted)["code"] != 200 || !(*posted)["data"].is_string())
        return posted;
    const std::string text = (*posted)["data"].get<std::string>();
    auto read = soap_body(text);
    if (!read)
        return fail(read.error());
    const Json* body = *read ? &**read : nullptr;
    auto has = [&](std::string_view key) { return has_key(body, key); };

    if (action == "search") {
        auto no_match = has("itk:SimpleMessageResponse");
        if (!no_match)
            return fail(no_match.error());
        if (*no_match)
            return reply(404, "No match", text);
        auto itk_fault = has("itk:DistributionEnvelope");
        if (!itk_fault)
            return fail(itk_fault.error());
        if (*itk_fault)
            return itk_error(config, body, text, false);
        auto patients = strict_path(body, {"q1:DistributionEnvelope", "q1:payloads", "q1:payload",
                                           "PatientMatches", "PatientList", "Patient"});
        if (!patients)
            return fail(patients.error());
        if (!json_truthy(*patients))
            return reply(500, "Patients found but none returned", text);
        auto list_out = patient_list(**patients);
        if (!list_out)
            return fail(list_out.error());
        return reply(200, "OK", *list_out);
    }
    auto itk_fault = has("itk:DistributionEnvelope");
    if (!itk_fault)
        return fail(itk_fault.error());
    if (*itk_fault)
        return itk_error(config, body, text, action == "getDetails");
    if (action == "addReview") {
        // A SOAP fault arrives with status 200 too.
        auto faulted = has("soap:Fault");
        if (!faulted)
            return fail(faulted.error());
        if (*faulted)
            return fault_reply(config, body, "Request failed with status code 200", text);
        return reply(200, "OK", Json::object());
    }
    auto record =
        strict_path(body, {"q1:DistributionEnvelope", "q1:payloads", "q1:payload", "MedicalRecord"});
    if (!record)
        return fail(record.error());
    if (!json_truthy(*record))
        return reply(500, "Patient found but no medical record returned", text);
    auto mapped = medical_record(**record);
    if (!mapped)
        return fail(mapped.error());
    return reply(200, "OK", *mapped);
}

Outcome local_request(const ItkConfig& config, const integrations::Args& list, bool test,
                      std::stop_token stop) {
    auto sent = itk_http_request(config.local_transport, list, config.local_url, test, std::move(stop));
    if (sent) {
        if (sent->empty())
            return reply(500, "No data returned from EMIS", Json::object());
        return reply(200, "OK", *sent);
    }
    const ItkRequestError& error = sent.error();
    if (config.error_stream)
        config.error_stream(integrations::redact_text(
            "EMIS local request failed: " + error.code.value_or("none") + " " + error.message));
    if (is_network_timeout(error.code))
        return reply(408, client_timeout_message, Json::object());
    if (error.code && error.code->find("ECONNREFUSED") != std::string::npos)
        return reply(500, "EMIS Web client not open", Json::object());
    return reply(500, error.message, error.body ? std::optional<Json>(*error.body) : std::nullopt);
}

void write_error_line(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

ItkConfig default_itk_config() {
    const net::PeerClient itk_client =
        settings::itk_verify_certificate ? net::secure_peer_client() : net::insecure_peer_client();
    net::PeerConfig local;
    local.environment = [](std::string_view) { return std::optional<std::string>(); };
    return ItkConfig{net::transport_over(itk_client),
                     net::transport_over(net::build_peer_client(std::move(local))),
                     "https://" + std::string(settings::itk_host) + "/ITK",
                     "http://" + std::string(settings::itk_test_address) + "/ITK",
                     "http://localhost:8093",
                     std::string(settings::support_contact),
                     write_error_line};
}

HandlerResult handle_emis_itk(const ItkConfig& config, const integrations::Args& args, std::stop_token stop) {
    auto list = integrations::args_array(args.empty() ? nullptr : &args[0]);
    if (!list)
        return HandlerResult::error(list.error());
    const Json* action = list->empty() ? nullptr : &(*list)[0];
    const bool test = json_truthy(list->size() > 2 ? &(*list)[2] : nullptr);
    const std::string name = action && action->is_string() ? action->get<std::string>() : std::string();
    Outcome outcome;
    if (name == "test" || name == "emisRequest") {
        outcome = itk_post(config, *list, test, std::move(stop));
    } else if (name == "search" || name == "getDetails" || name == "addReview") {
        outcome = soap_action(config, name, *list, test, std::move(stop));
    } else if (name == "emisLocalRequest") {
        outcome = local_request(config, *list, test, std::move(stop));
    } else {
        if (config.error_stream)
            config.error_stream(integrations::redact_text("Error: Unknown action"));
        return HandlerResult::value(integrations::unknown_action_response());
    }
    if (!outcome)
        return HandlerResult::error(outcome.error());
    return HandlerResult::value(std::move(*outcome));
}

void register_emis_itk(integrations::Router& router, ItkConfig config) {
    router.register_handler("emis",
                            [config = std::move(config)](integrations::Args args, std::stop_token stop) {
                                return handle_emis_itk(config, args, std::move(stop));
                            });
}

}  // namespace zorvi::emis_itk
