/*
 * Gathers the signed PUT for one audit record in a fixed order. The credentials are checked first,
 * then the action is looked up in a table and the time is turned into ISO text. That text goes
 * into both the document's path and its body. The body is written to bytes once, sigv4_sign hashes
 * those bytes, and the same bytes are returned for sending. Missing credentials or an unusable
 * time end the work early with no request, whereas an unknown action still gives one.
 */
#include "integrations/audit/audit_request.h"

#include <array>

#include "base/settings.h"
#include "integrations/conventions.h"
#include "js/time_value.h"

namespace zorvi::integrations::audit {
namespace {

// Both go into the credential scope and the signing key, so they must agree with the domain that
// settings::audit_host names, or the service computes a different signature.
constexpr std::string_view region = "eu-west-2";
constexpr std::string_view service = "es";

struct AuditAction {
    std::string_view id;
    std::string_view description;
    // Decides whether the patient fields are filled from the request; see audit_document.
    bool request_specific;
};

// Ids are compared exactly, including letter case. A new row needs the array size raised as well.
constexpr std::array<AuditAction, 5> audit_actions{{
    {"login", "User login", false},
    {"logout", "User logout", false},
    {"ehrPatientSearch", "Search for patients' electronic health records", false},
    {"ehrGetPatientRecord", "Get patient's electronic health record from system", false},
    {"ehrUpdatePatientRecord", "Add info to patient's electronic health record", true},
}};

// The result points into the constant table, so it stays valid for the whole run. Null stands for
// both an absent action and an unknown one.
const AuditAction* find_action(const Json* action) {
    if (action == nullptr) {
        return nullptr;
    }
    const std::string id = value_to_js_string(action);
    for (const auto& row : audit_actions) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// Both key members must be strings; their content is not checked here.
std::optional<AwsCredentials> read_credentials(const Json* credentials) {
    if (credentials == nullptr || !credentials->is_object()) {
        return std::nullopt;
    }
    const Json* key_id = json::find(*credentials, "accessKeyId");
    const Json* secret = json::find(*credentials, "secretAccessKey");
    if (key_id == nullptr || secret == nullptr || !key_id->is_string() || !secret->is_string()) {
        return std::nullopt;
    }
    AwsCredentials read{key_id->get<std::string>(), secret->get<std::string>(), std::nullopt};
    const Json* token = json::find(*credentials, "sessionToken");
    // A falsy token such as null or 0 counts as no token. A truthy one that is not a string, such
    // as true or 5, rejects the credentials as a whole.
    if (token != nullptr && json_truthy(token)) {
        if (!token->is_string()) {
            return std::nullopt;
        }
        read.session_token = token->get<std::string>();
    }
    return read;
}

// An absent key adds nothing to the target. A present value keeps its JSON type, so an OrgID of 42
// stays a number in the document.
void copy_member(Json& to, const Json& from, std::string_view key, std::string_view as) {
    if (const Json* value = json::find(from, key)) {
        to[std::string(as)] = *value;
    }
}

Json audit_document(const Json& request, const AuditAction* action, const std::string& timestamp) {
    // Without a known action the record is treated as request-specific, so the patient fields are
    // kept.
    const bool request_specific = action == nullptr || action->request_specific;
    Json document = Json::object();
    document["timestamp"] = timestamp;
    copy_member(document, request, "OrgID", "OrgID");
    Json user = Json::object();
    copy_member(user, request, "UserID", "UserID");
    copy_member(user, request, "Username", "Username");
    document["UserInfo"] = std::move(user);
    Json patient = Json::object();
    if (request_specific) {
        copy_member(patient, request, "NHSNumber", "NHSNumber");
        // The stored ReviewID comes from the request's ItemID; a ReviewID in the request is not
        // read.
        copy_member(patient, request, "ItemID", "ReviewID");
    } else {
        // Fixed texts replace the request's values, so a login that carries an NHSNumber does not
        // store it.
        patient["NHSNumber"] = "";
        patient["ReviewID"] = "";
    }
    document["PatientInfo"] = std::move(patient);
    if (action != nullptr) {
        document["Action"] = Json{{"id", action->id},
                                  {"description", action->description},
                                  {"requestSpecific", action->request_specific}};
    }
    const Json* error = json::find(request, "Error");
    const bool failed = json_truthy(error);
    Json result = Json::object();
    result["Success"] = !failed;
    // The pointer is followed only when the error is truthy, which also means it is not null. An
    // empty object or array is truthy and so counts as a failure.
    result["Error"] = failed ? Json{{"data", *error}} : Json::object();
    document["Result"] = std::move(result);
    copy_member(document, request, "AdditionalInfo", "AdditionalInfo");
    return document;
}

}  // namespace

bool is_audit_action(std::string_view id) {
    for (const auto& row : audit_actions) {
        if (row.id == id) {
            return true;
        }
    }
    return false;
}

std::optional<SignedAuditRequest> build_signed_audit_request(const Json& request_data,
                                                             const Json* credentials,
                                                             std::string_view document_key, double time_ms) {
    const auto keys = read_credentials(credentials);
    if (!keys) {
        return std::nullopt;
    }
    const AuditAction* action = find_action(json::find(request_data, "Action"));
    const auto timestamp = js::to_iso_string(time_ms);
    if (!timestamp) {
        return std::nullopt;
    }
    // A missing OrgID gives the index "org-undefined", and the number 42 gives "org-42".
    const std::string index = "org-" + value_to_js_string(json::find(request_data, "OrgID"));
    // The time is part of the document's identifier: the same record and key one second later
    // address another document.
    const std::string path = "/" + index + "/_doc/" + *timestamp + "-" + std::string(document_key);
    std::string body = json::write(audit_document(request_data, action, *timestamp));

    const std::string host(settings::audit_host);
    // Kept unencoded, because the signer and url_query_string each encode it. Encoding it here
    // would turn the comma into %252C.
    const TextPairs query{{"filter_path", "result,_shards.total"}};
    // The signer gets a copy of the body, so the original can be moved into the result below with
    // the bytes that were hashed.
    SigV4Request to_sign{"PUT", path, query, {{"Content-Type", "application/json"}, {"host", host}}, body};
    auto headers = sigv4_sign(to_sign, *keys, region, service, time_ms);
    if (!headers) {
        return std::nullopt;
    }
    return SignedAuditRequest{"https://" + host + path + "?" + url_query_string(query), std::move(*headers),
                              std::move(body)};
}

}  // namespace zorvi::integrations::audit
