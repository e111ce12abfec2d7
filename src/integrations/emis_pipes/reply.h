// What the client makes of one message that arrived on the pipe: the reply object that requests read, the
// rule that tells a reply to the pending request from a push, and the page events of a push. Pure apart
// from logging; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "integrations/emis_pipes/pipe_error.h"
#include "integrations/emis_pipes/session_crypto.h"

namespace zorvi::emis_pipes {

struct PipeEvent {
    enum class Kind { patient_context_changed = 0, name_pipe_message = 1 };
    Kind kind = Kind::name_pipe_message;
    Json payload;  // an object
};

// The reply object of a parsed message: "$" with InteractionId, MessageType and EventCode, then the
// SubscriberIdentifier, EventDescription and EncryptedData it carries, then every other member of the
// document. Fails with "TypeError: Cannot read properties of null (reading 'InteractionId')" for a
// document without elements.
[[nodiscard]] Result<Json, std::string> process_reply(const Json& document, const Logger& logger);

// The EventCode of a reply, and whether it reads "Success" or "0".
[[nodiscard]] const Json* event_code(const Json& reply);
[[nodiscard]] bool is_successful(const Json& reply);

// The request that waits for its reply, as far as telling its reply apart matters.
struct AwaitedRequest {
    std::string interaction_id;
    bool is_subscribe = false;
    // Interaction ids of the requests sent before it on the same connection.
    const std::vector<std::string>* earlier_ids = nullptr;
};

// Whether the message answers the awaited request. Its own InteractionId (in any letter case) always
// does; so does any other message, unless it names an earlier request or carries an encrypted
// notification, or encrypted data while the request is no subscription: those are pushes. EMIS does not
// always echo the id, so a reply without one still answers.
[[nodiscard]] bool answers_request(const Json& document, const Json& reply, const AwaitedRequest& request);

// The events of the encrypted data of a reply: "namePipeMessage" with the decrypted document, then
// "patientContextChanged" when it names a patient. Nothing when it cannot be decrypted (logged).
[[nodiscard]] std::vector<PipeEvent> push_events(const Json& reply, const SessionKey& key,
                                                 const Logger& logger);

}  // namespace zorvi::emis_pipes
