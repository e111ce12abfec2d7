/*
 * Turns a parsed pipe message into the reply object, decides whether it belongs to the waiting
 * request, and derives page events from its encrypted data. process_reply comes first, because the
 * other functions read the "$" header and the EncryptedData member that it builds. answers_request
 * needs the parsed document as well, to look at the encrypted members as they arrived. The lookups
 * go through `member`, which turns a missing level into a null pointer, so nested calls need no
 * checks in between. No state is kept between calls.
 */
#include "integrations/emis_pipes/reply.h"

#include <algorithm>

#include "base/text_case.h"
#include "base/uuid.h"
#include "integrations/conventions.h"

namespace zorvi::emis_pipes {
namespace {

using integrations::json_truthy;
using integrations::value_to_js_string;

// Accepts null and values that are not objects, so calls can be nested and only the final result
// tested. The result is not owned, so the value passed in must outlive its use.
const Json* member(const Json* value, std::string_view key) {
    return value && value->is_object() ? json::find(*value, key) : nullptr;
}

// A member's element text when it has a truthy one, else the member itself.
const Json* text_or_self(const Json* value) {
    // An element without text comes back whole, so callers can receive an object here and not only
    // a string.
    const Json* text = member(value, "_");
    return json_truthy(text) ? text : value;
}

// Covers the shapes an element can take: a plain string, an element object with its text under
// "_", or an array when the name repeats, where one item with text is enough. An empty element
// such as <EncryptedNotification/> has no "_" and counts as having no text.
bool has_text(const Json* value) {
    if (!value)
        return false;
    if (value->is_string())
        return !value->get_ref<const std::string&>().empty();
    if (value->is_array())
        return std::any_of(value->begin(), value->end(), [](const Json& item) { return has_text(&item); });
    const Json* text = member(value, "_");
    return text && text->is_string() && !text->get_ref<const std::string&>().empty();
}

// Folds ASCII letters only, so "Id-A" equals "id-a".
bool same_id(std::string_view a, std::string_view b) {
    return text_case::ascii_lower(a) == text_case::ascii_lower(b);
}

bool is_text(const Json* value, std::string_view text) {
    return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

void log_push_failure(const Logger& logger, std::string_view reason) {
    log_parts(logger, LogLevel::warning,
              {"Failed to decrypt or parse EncryptedData for patient context update:", reason});
}

PipeEvent patient_context(Json patient_id, std::string_view source, const Json& decrypted) {
    return PipeEvent{
        PipeEvent::Kind::patient_context_changed,
        Json{{"patientId", std::move(patient_id)}, {"source", source}, {"rawDecryptedData", decrypted}}};
}

}  // namespace

Result<Json, std::string> process_reply(const Json& document, const Logger& logger) {
    // A blank text parses to null without a fault, so this is where such a message is turned into
    // an error.
    if (!document.is_object())
        return fail(std::string("TypeError: Cannot read properties of null (reading 'InteractionId')"));
    Json reply = Json::object();
    Json header = Json::object();
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"InteractionId", "00000000-0000-0000-0000-000000000000"},
        {"MessageType", "Unknown"},
        {"EventCode", "UnexpectedError"},
    };
    // <EventCode>Success</EventCode> gives the plain string "Success" in the header; a message
    // without a MessageType gets "Unknown". The header therefore holds all three names, whatever
    // the message carried.
    for (const auto& [name, fallback] : fields) {
        const Json* value = text_or_self(member(&document, name));
        header[std::string(name)] = json_truthy(value) ? *value : Json(fallback);
    }
    reply.emplace("$", std::move(header));

    if (const Json* subscriber = member(&document, "SubscriberIdentifier"); json_truthy(subscriber)) {
        std::string identifier;
        const Json* text = member(subscriber, "_");
        if (subscriber->is_string() || subscriber->is_number() || subscriber->is_boolean()) {
            identifier = value_to_js_string(subscriber);
        } else if (json_truthy(text)) {
            identifier = value_to_js_string(text);
        } else {
            identifier = "subscriber-" + uuid_v4();
            log_parts(logger, LogLevel::warning,
                      {"SubscriberIdentifier object format unknown, using generated ID:", identifier});
        }
        log_parts(logger, LogLevel::info, {"Extracted SubscriberIdentifier:", identifier});
        reply["SubscriberIdentifier"] = identifier;
    }
    if (const Json* description = member(&document, "EventDescription"); json_truthy(description))
        reply["EventDescription"] = *description;
    const Json* data = member(&document, "EncryptedData");
    const Json* notification = member(&document, "EncryptedNotification");
    if (json_truthy(data) || json_truthy(notification)) {
        const Json* chosen = nullptr;
        // The first truthy candidate wins, and the text of the data goes before the element
        // itself. Nothing is chosen only when `data` is falsy, and then the condition above
        // guarantees that `notification` is not null. A message with just a notification thus
        // offers its content under EncryptedData, where push_events looks for it.
        for (const Json* candidate : {member(data, "_"), data, member(notification, "_")}) {
            if (json_truthy(candidate)) {
                chosen = candidate;
                break;
            }
        }
        reply["EncryptedData"] = chosen ? *chosen : *notification;
    }
    for (const auto& [key, value] : document.items()) {
        // These names already live in the header. Copying "$" would replace that header with the
        // attributes of the root element.
        if (key == "$" || key == "EventCode" || key == "MessageType" || key == "InteractionId")
            continue;
        reply[key] = value;
    }
    return reply;
}

const Json* event_code(const Json& reply) {
    return member(member(&reply, "$"), "EventCode");
}

// Only the exact strings count: "success" in lower case or a numeric 0 is no success.
bool is_successful(const Json& reply) {
    const Json* code = event_code(reply);
    return is_text(code, "Success") || is_text(code, "0");
}

// The order of the checks matters. The request's own id is tested first, so a matching reply
// counts even when it carries encrypted data. With "id-b" awaited and "id-a" sent earlier, "ID-B"
// answers, "Id-A" does not, and "id-z" goes on to the checks of the encrypted members.
bool answers_request(const Json& document, const Json& reply, const AwaitedRequest& request) {
    const Json* id = member(member(&reply, "$"), "InteractionId");
    const std::string id_text = value_to_js_string(id);
    if (same_id(id_text, request.interaction_id))
        return true;
    // The list is optional and borrowed from the caller; without it, late replies cannot be told
    // apart by their id.
    if (request.earlier_ids) {
        for (const auto& earlier : *request.earlier_ids) {
            if (same_id(id_text, earlier))
                return false;
        }
    }
    if (has_text(member(&document, "EncryptedNotification")))
        return false;
    if (has_text(member(&document, "EncryptedData")) && !request.is_subscribe)
        return false;
    return true;
}

// Adds at most one patient event, always after the name-pipe event. Three layouts are tried in
// turn, and the first with a usable token ends the search: the identifier list, a single
// PatientIdentifier, then one inside SwapPatientRequest.
std::vector<PipeEvent> push_events(const Json& reply, const SessionKey& key, const Logger& logger) {
    log_parts(logger, LogLevel::info,
              {"Found EncryptedData in response, attempting to decrypt for patient context..."});
    auto decrypted = decrypt_3des(member(&reply, "EncryptedData"), key, logger);
    if (!decrypted) {
        log_push_failure(logger, decrypted.error().message);
        return {};
    }
    log_parts(logger, LogLevel::info,
              {"Decrypted data for patient context:", payload_marker(json::write(*decrypted))});
    std::vector<PipeEvent> events;
    events.push_back(PipeEvent{PipeEvent::Kind::name_pipe_message, Json{{"rawDecryptedData", *decrypted}}});
    // The name-pipe event is already queued, so a null document still reaches the page, only
    // without a patient.
    if (decrypted->is_null()) {
        log_push_failure(logger, "Cannot read properties of null (reading 'PatientIdentifiers')");
        return events;
    }

    // A list of identifiers names the patient by the NHS number among them. One identifier comes as an
    // element rather than a list, and counts as a list of one.
    const Json* identifiers = member(member(&*decrypted, "PatientIdentifiers"), "PatientIdentifier");
    if (identifiers && !identifiers->is_null()) {
        // `single` has to be a named variable of this block, because `list` refers to it
        // throughout the loop.
        const Json single = identifiers->is_array() ? Json() : Json::array({*identifiers});
        const Json& list = identifiers->is_array() ? *identifiers : single;
        for (const Json& identifier : list) {
            if (!is_text(member(member(&identifier, "PatientIdentificationType"), "_"), "NhsNumber"))
                continue;
            const Json* token = member(member(&identifier, "PatientIdentifierToken"), "_");
            if (json_truthy(token)) {
                log_parts(logger, LogLevel::info,
                          {"Emitting patientContextChanged from handleResponse (NHS number identifier)."});
                events.push_back(patient_context(*token, "serverPushSwapRequest", *decrypted));
                return events;
            }
            // Only the first NHS number entry is considered. If it has no token, the search moves
            // on to the other layouts, not to later entries.
            break;
        }
    }
    auto truthy_member = [](const Json* value, std::string_view name) {
        return json_truthy(value) ? member(value, name) : nullptr;
    };
    if (const Json* token =
            truthy_member(truthy_member(&*decrypted, "PatientIdentifier"), "PatientIdentifierToken");
        json_truthy(token)) {
        log_parts(logger, LogLevel::info, {"Emitting patientContextChanged from handleResponse."});
        events.push_back(patient_context(*token, "serverPush", *decrypted));
        return events;
    }
    // This layout reports the same source as the identifier list, so the source alone does not
    // tell the two apart.
    if (const Json* token = truthy_member(
            truthy_member(truthy_member(&*decrypted, "SwapPatientRequest"), "PatientIdentifier"),
            "PatientIdentifierToken");
        json_truthy(token)) {
        log_parts(logger, LogLevel::info,
                  {"Emitting patientContextChanged from handleResponse (SwapPatientRequest structure)."});
        events.push_back(patient_context(*token, "serverPushSwapRequest", *decrypted));
        return events;
    }
    log_parts(logger, LogLevel::info,
              {"Decrypted data did not contain recognizable patient identifier structure."});
    return events;
}

}  // namespace zorvi::emis_pipes
