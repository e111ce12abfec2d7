// The messages a page posts to the program: the call envelope, then the arguments of each command and
// the upload headers it may carry, with the reply scripts built from what was read.
#include "fuzz_input.h"
#include "shell/bridge_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    const fuzz::Input input(data, size);
    const auto call = shell::read_page_call(input.text());
    if (!call) {
        return 0;
    }
    if (const auto invoke = shell::read_invoke_arguments(call->payload)) {
        (void)shell::first_arg(invoke->args);
        (void)shell::delivery_script(invoke->channel, invoke->args);
    }
    if (const auto send = shell::read_send_arguments(call->payload)) {
        (void)shell::first_arg(send->args);
    }
    (void)shell::read_close_verdict(call->payload);
    if (call->payload.is_object()) {
        std::map<std::string, std::string> headers;
        for (const auto& [key, value] : call->payload.items()) {
            if (value.is_string()) {
                headers.emplace(key, value.get<std::string>());
            }
        }
        for (const auto& entry : headers) {
            (void)shell::decoded_header(headers, entry.first);
        }
    }
    (void)shell::settle_script(call->document, call->id, true, call->payload);
    return 0;
}
