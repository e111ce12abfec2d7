/*
 * Ends a session by sending one DELETE through the supplied transport and turning the outcome into
 * an envelope for the page. end_session checks the arguments first, so a malformed call returns
 * before a request is built. What the service answered reaches the page only as a status code and
 * a fixed phrase, while the kind of a failure goes to stderr. The registered handler owns the
 * transport and lends it to each call.
 */
#include "integrations/vision/vision_channel.h"

#include <cstdio>
#include <string>

#include "base/settings.h"
#include "integrations/conventions.h"

namespace zorvi::integrations::vision {
namespace {

// The phrase is chosen from the number alone. An unlisted status gives "", so 299 is answered with
// code 299 and an empty message. The views point at literals and stay valid.
std::string_view success_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        default:
            return "";
    }
}

// What the failure line says of an error: never the token, the URL or the answer's body.
std::string failure_detail(const net::PeerError& error) {
    if (std::holds_alternative<net::PeerTimeout>(error)) {
        return "timeout";
    }
    if (const auto* transport = std::get_if<net::PeerTransportError>(&error)) {
        return transport->code;
    }
    if (const auto* status = std::get_if<net::PeerStatusError>(&error)) {
        return "status " + std::to_string(status->response.status);
    }
    return "transport error";
}

std::string session_url() {
    return "https://" + std::string(settings::vision_host) + "/interopservices/v4/session_connections/this";
}

}  // namespace

HandlerResult end_session(const net::PeerTransport& transport, const Args& args, std::stop_token stop) {
    auto list = args_array(args.empty() ? nullptr : &args[0]);
    if (!list) {
        return HandlerResult::error(list.error());
    }
    if (list->empty() || !(*list)[0].is_string() || (*list)[0].get<std::string>() != "endSession") {
        std::fputs("Error: Unknown action\n", stderr);
        return HandlerResult::value(unknown_action_response());
    }
    // An absent second element counts as undefined and an explicit null as null, as in JavaScript,
    // so the two have separate texts.
    if (list->size() < 2) {
        return HandlerResult::error(
            "Cannot destructure property 'token' of 'requestData' as it is undefined.");
    }
    const Json& request_data = (*list)[1];
    if (request_data.is_null()) {
        return HandlerResult::error("Cannot destructure property 'token' of 'requestData' as it is null.");
    }
    // Reading a property of a string, number or array is no error in JavaScript, so these go on
    // with a null pointer, which is written as "undefined". A token that is present but null is
    // written as "null", and 42 as "42".
    const Json* token = request_data.is_object() ? json::find(request_data, "token") : nullptr;

    net::PeerRequest request = net::new_peer_request("DELETE", session_url());
    request = net::request_header(std::move(request), "Accept", "application/json, text/plain, */*");
    request = net::request_header(std::move(request), "x-api-key", "");
    request = net::request_header_owned(std::move(request), "Authorization",
                                        "vision_connection token=" + value_to_js_string(token));
    const auto result = transport(std::move(request), std::move(stop));
    // The page gets the same 500 envelope whatever went wrong: a 401 from the service shows only
    // as "status 401" on stderr.
    if (!result) {
        const std::string line = "Vision endSession failed: " + failure_detail(result.error()) + "\n";
        std::fputs(line.c_str(), stderr);
        return HandlerResult::value(response_envelope(500, "Error logging out", Json::object()));
    }
    Json reply = Json::object();
    reply["code"] = js_number(result->status);
    reply["message"] = success_phrase(result->status);
    // Stays an empty object even when the service sent a body.
    reply["data"] = Json::object();
    return HandlerResult::value(std::move(reply));
}

// Concurrent calls use this one stored transport, so it must tolerate being called from several
// threads at once.
void register_vision_channel(Router& router, net::PeerTransport transport) {
    router.register_handler("vision", [transport = std::move(transport)](Args args, std::stop_token stop) {
        return end_session(transport, args, std::move(stop));
    });
}

}  // namespace zorvi::integrations::vision
