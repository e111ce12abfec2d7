/*
 * Turns the text a page posts into a PageCall, checks the payload of each command, and writes the
 * scripts that carry answers and events back. read_page_call parses the whole text first; when
 * that fails, a second pass with CallHead looks just for whom to answer. The argument readers then
 * take the payload and fail with a text built by argument_error, while invoke_reply shapes a
 * handler's result into a value that settle_script can write. No state outlives a call.
 */
#include "shell/bridge_protocol.h"

#include <fmt/format.h>

#include "base/percent_encoding.h"
#include "base/unicode.h"

namespace zorvi::shell {
namespace {

using integrations::Args;

std::string argument_error(std::string_view argument, std::string_view command, std::string_view expected) {
    return fmt::format("invalid argument '{}' of command '{}': expected {}", argument, command, expected);
}

Result<std::string, std::string> read_channel(const Json& payload, std::string_view command) {
    const Json* channel = payload.is_object() ? json::find(payload, "channel") : nullptr;
    if (channel == nullptr || !channel->is_string())
        return fail(argument_error("channel", command, "a string"));
    return channel->get<std::string>();
}

Result<Args, std::string> read_args(const Json& payload, std::string_view command) {
    const Json* args = payload.is_object() ? json::find(payload, "args") : nullptr;
    if (args == nullptr || !args->is_array())
        return fail(argument_error("args", command, "an array"));
    return Args(args->begin(), args->end());
}

// Reads the members "command", "document" and "id" of a top-level object without building the rest, so
// that a call whose data the reader refuses can still be answered. The event reader keeps its own nesting
// on the heap, so no input exhausts the stack; it stops at the first error.
class CallHead : public nlohmann::json_sax<Json> {
  public:
    std::optional<std::string> command;
    std::optional<std::string> document;
    std::optional<std::uint64_t> id;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    // The parser reports a number here when it is an integer without a minus sign that fits 64
    // bits. An id of -1 or 7.0 arrives through another event and leaves `id` empty.
    bool number_unsigned(number_unsigned_t n) override {
        if (at_top() && key_ == "id")
            id = n;
        return value();
    }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& text) override {
        if (at_top() && key_ == "command")
            command = text;
        else if (at_top() && key_ == "document")
            document = text;
        return value();
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    // Names below depth 1 are ignored, so an "id" inside the payload is not taken for the call's
    // own.
    bool key(string_t& name) override {
        if (depth_ == 1)
            key_ = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    [[nodiscard]] bool at_top() const { return depth_ == 1; }
    // Returning false stops the parser: a bare value outside an object, such as the text 7, ends
    // the read at once.
    bool value() {
        if (depth_ == 1)
            key_.clear();
        return depth_ > 0;
    }
    // Depth 0 lies outside the top-level value, where just an object may open; that object's own
    // members are then at depth 1.
    bool open(bool object) {
        if (depth_ == 0 && !object)
            return false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        if (depth_ == 1)
            key_.clear();
        return true;
    }

    std::size_t depth_ = 0;
    std::string key_;
};

std::optional<PageCall> unreadable_call(std::string_view text, const json::Error& error) {
    // The result of the parse is dropped because the text is already known to be bad; what counts
    // is whether the three members were read before the error. In
    // {"command":"x","document":"d","id":7,"payload":[ they were, so a call comes back. Members
    // placed after the break are lost.
    CallHead head;
    (void)Json::sax_parse(text, &head, nlohmann::detail::input_format_t::json, false);
    if (!head.command || !head.document || !head.id)
        return std::nullopt;
    PageCall call{std::move(*head.command), std::move(*head.document), *head.id, nullptr, std::nullopt};
    call.unreadable = "The call could not be read: " + error.message;
    return call;
}

}  // namespace

std::optional<PageCall> read_page_call(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed)
        return unreadable_call(text, parsed.error());
    if (!parsed->is_object())
        return std::nullopt;
    const Json* command = json::find(*parsed, "command");
    const Json* document = json::find(*parsed, "document");
    const Json* id = json::find(*parsed, "id");
    Json* payload = json::find(*parsed, "payload");
    // An absent payload is refused here, but a payload of null passes and is left for the argument
    // readers to reject.
    if (command == nullptr || !command->is_string() || document == nullptr || !document->is_string() ||
        id == nullptr || !id->is_number_unsigned() || payload == nullptr) {
        return std::nullopt;
    }
    return PageCall{command->get<std::string>(), document->get<std::string>(), id->get<std::uint64_t>(),
                    std::move(*payload), std::nullopt};
}

std::string settle_script(std::string_view document, std::uint64_t id, bool ok, const Json& value) {
    // The && guard makes the script do nothing in a page that has no bridge. Texts go in as JSON,
    // so a quote inside one cannot end the string: the document d" is written as "d\"".
    std::string script = "window.__zorviBridge&&window.__zorviBridge.settle(";
    json::append_string(script, document);
    script += fmt::format(",{},{},", id, ok ? "true" : "false");
    json::append(script, value);
    script += ')';
    return script;
}

std::string delivery_script(std::string_view channel, const std::vector<Json>& args) {
    std::string script = "window.__zorviBridge&&window.__zorviBridge.dispatch(";
    json::append_string(script, channel);
    script += ',';
    json::append(script, Json(args));
    script += ')';
    return script;
}

namespace {

// The channel and argument list that bridge_invoke and bridge_send both carry.
Result<SendArguments, std::string> read_channel_call(const Json& payload, std::string_view command) {
    // The channel is read first, so when both members are bad the error names the channel. Success
    // also proves that the payload is an object.
    auto channel = read_channel(payload, command);
    if (!channel)
        return fail(std::move(channel.error()));
    auto args = read_args(payload, command);
    if (!args)
        return fail(std::move(args.error()));
    return SendArguments{std::move(*channel), std::move(*args)};
}

}  // namespace

Result<InvokeArguments, std::string> read_invoke_arguments(const Json& payload) {
    constexpr std::string_view command = "bridge_invoke";
    auto call = read_channel_call(payload, command);
    if (!call)
        return fail(std::move(call.error()));
    InvokeArguments read{std::move(call->channel), std::move(call->args), std::nullopt};
    // No is_object check is needed, since read_channel_call has already failed for a payload of
    // another kind. An absent `at` and a null one both leave the field empty.
    if (const Json* at = json::find(payload, "at"); at != nullptr && !at->is_null()) {
        if (!at->is_number())
            return fail(argument_error("at", command, "a number or null"));
        read.at = at->get<double>();
    }
    return read;
}

Result<SendArguments, std::string> read_send_arguments(const Json& payload) {
    return read_channel_call(payload, "bridge_send");
}

Result<bool, std::string> read_close_verdict(const Json& payload) {
    const Json* vetoed = payload.is_object() ? json::find(payload, "vetoed") : nullptr;
    // A missing `vetoed` is an error and does not count as false; the string "true" is refused
    // too.
    if (vetoed == nullptr || !vetoed->is_boolean()) {
        return fail(argument_error("vetoed", "bridge_close_verdict", "a boolean"));
    }
    return vetoed->get<bool>();
}

Json first_arg(const Args& args) {
    return args.empty() ? Json(nullptr) : args.front();
}

Result<Json, std::string> invoke_reply(integrations::HandlerResult result) {
    // A null value and no value stay apart: the first becomes {"v":null}, the second {}.
    if (result.is_error())
        return fail(result.error_text());
    Json reply = Json::object();
    if (result.is_value())
        reply["v"] = std::move(result).take_json();
    return reply;
}

std::optional<std::string> decoded_header(const std::map<std::string, std::string>& headers,
                                          const std::string& name) {
    const auto found = headers.find(name);
    if (found == headers.end())
        return std::nullopt;
    const std::string& raw = found->second;
    std::string decoded;
    for (std::size_t at = 0; at < raw.size(); ++at) {
        const char c = raw[at];
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned they fail the second. Either way raw non-ASCII is refused and has
        // to come as escapes.
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return std::nullopt;
        if (c != '%') {
            decoded += c;
            continue;
        }
        // Both digits must exist: in "a%2" the percent sign is at 1, and 1 + 2 reaches the size 3,
        // so the escape is cut short.
        if (at + 2 >= raw.size())
            return std::nullopt;
        const int high = percent_encoding::hex_value(raw[at + 1]);
        const int low = percent_encoding::hex_value(raw[at + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For %C3 this is 12 * 16 + 3 = 195, the first of the two bytes of an é. The loop's own
        // step then passes the percent sign, and the line below the two digits.
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
    }
    // Validity can be judged only on the whole text, because one character may be spread over
    // several escapes.
    if (!unicode::is_valid_utf8(decoded))
        return std::nullopt;
    return decoded;
}

}  // namespace zorvi::shell
