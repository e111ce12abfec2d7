// What arrives on the loopback presence endpoint from any program on the computer: the end of the head
// as it comes in pieces, the head itself, and the answer chosen for it.
#include "fuzz_input.h"
#include "shell/presence_http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    fuzz::Input input(data, size);
    const std::uint8_t seed = input.take_byte();
    const std::string_view text = input.text();

    // The end is found the same however the bytes arrived.
    std::string received;
    std::optional<std::size_t> end;
    for (const auto piece : fuzz::pieces(text, seed)) {
        received.append(piece);
        end = shell::presence_head_end(received);
        if (end) {
            break;
        }
    }
    const auto whole = shell::presence_head_end(text);
    fuzz::require(end == whole, "the head ends at the same place however it arrives");
    if (!whole) {
        return 0;
    }
    fuzz::require(*whole <= text.size(), "the head lies within what arrived");
    const auto request = shell::parse_presence_head(text.substr(0, *whole));
    if (!request) {
        return 0;
    }
    const std::vector<std::string> allowed = {"https://app.zorvi.example", "https://ext.zorvi.example"};
    const auto response = shell::presence_response(*request, allowed, "2.0.9");
    (void)shell::write_presence_response(response.status, response.reason, response.headers, response.body);
    return 0;
}
