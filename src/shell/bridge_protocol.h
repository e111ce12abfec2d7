// The wire between the bridge script in a page and the program: the calls a page posts, the scripts that
// settle them and deliver events, and the readers of command arguments and upload headers. Pure; any
// thread.
//
// A call is posted as JSON {"command", "document", "id", "payload"}. `document` is a random token the
// bridge script draws for each document, so that an answer to a document that has gone never settles a
// call of the document that replaced it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "integrations/handler_result.h"

namespace zorvi::shell {

struct PageCall {
    std::string command;
    std::string document;
    std::uint64_t id = 0;
    Json payload;
    // Set when the call names its command, document and id but the rest cannot be read (data nested
    // deeper than the reader allows, broken syntax): the text to reject the call with. `payload` is null.
    std::optional<std::string> unreadable;
};

// None for a message that does not even name a command, document and id; such messages get no answer,
// since there is nobody to give it to. Every other message is a call that must be answered.
[[nodiscard]] std::optional<PageCall> read_page_call(std::string_view text);

// Settles call `id` of `document`: resolves with `value`, or rejects with it when `ok` is false.
[[nodiscard]] std::string settle_script(std::string_view document, std::uint64_t id, bool ok,
                                        const Json& value);

// window.__zorviBridge&&window.__zorviBridge.dispatch(<channel as JSON>,<args as JSON>)
[[nodiscard]] std::string delivery_script(std::string_view channel, const std::vector<Json>& args);

struct InvokeArguments {
    std::string channel;
    integrations::Args args;
    std::optional<double> at;
};

struct SendArguments {
    std::string channel;
    integrations::Args args;
};

// Fail with the text the page sees, naming the argument and the command.
[[nodiscard]] Result<InvokeArguments, std::string> read_invoke_arguments(const Json& payload);
[[nodiscard]] Result<SendArguments, std::string> read_send_arguments(const Json& payload);
[[nodiscard]] Result<bool, std::string> read_close_verdict(const Json& payload);

// A copy of the first element, or null for an empty list.
[[nodiscard]] Json first_arg(const integrations::Args& args);

// The reply of bridge_invoke: {"v": value} for a value, {} for nothing; an error text rejects.
[[nodiscard]] Result<Json, std::string> invoke_reply(integrations::HandlerResult result);

// The percent-decoded UTF-8 text of a header; none when it is absent, holds a byte outside tab and
// 0x20..0x7E, a broken escape, or decodes to bytes that are not UTF-8.
[[nodiscard]] std::optional<std::string> decoded_header(const std::map<std::string, std::string>& headers,
                                                        const std::string& name);

}  // namespace zorvi::shell
