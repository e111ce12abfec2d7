// What SystmOne's client integration sends back on its loopback port: a stand-in for it on this
// machine's loopback answers each call with the input, cut into writes, and closes. The reply the page
// receives is the text up to the end of the write that completed the response element, or all of it
// when the peer closed first, as valid UTF-8.
#include <thread>

#include <asio.hpp>

#include "base/unicode.h"
#include "fuzz_input.h"
#include "integrations/tpp/tpp_channel.h"

namespace {

using asio::ip::tcp;

constexpr std::string_view terminator = "</ClientIntegrationResponse>";
constexpr std::string_view request =
    "<ClientIntegrationRequest><Function>GetCurrentSelection</Function>"
    "</ClientIntegrationRequest>";

struct Peer {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

Peer& peer() {
    static Peer instance;
    return instance;
}

// Answers one connection: reads the request, writes the pieces and closes.
void answer(const std::vector<std::string_view>& writes) {
    asio::error_code error;
    tcp::socket socket(peer().io);
    peer().acceptor.accept(socket, error);
    if (error) {
        return;
    }
    socket.set_option(tcp::no_delay(true), error);
    std::string received(request.size(), '\0');
    asio::read(socket, asio::buffer(received), error);
    for (const auto write : writes) {
        if (asio::write(socket, asio::buffer(write), error) != write.size()) {
            break;
        }
    }
    socket.shutdown(tcp::socket::shutdown_both, error);
    socket.close(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    fuzz::Input input(data, size);
    const std::uint8_t seed = input.take_byte();
    const std::string_view reply = input.text();
    const auto writes = fuzz::pieces(reply, seed);

    integrations::tpp::TppSettings settings;
    settings.port = peer().acceptor.local_endpoint().port();
    settings.timeout = std::chrono::seconds(5);
    settings.drain_time = std::chrono::milliseconds(20);
    std::jthread server([&writes] { answer(writes); });
    const integrations::Args args = {Json::array({"tppRequest", std::string(request)})};
    const auto result = integrations::tpp::tpp_request(settings, nullptr, args, {});
    server.join();

    fuzz::require(result.is_value(), "a call gets an answer");
    const Json& answer_json = result.json();
    const auto code = answer_json.at("code").get<int>();
    if (code != 200) {
        return 0;
    }
    const auto& text = answer_json.at("data").get_ref<const std::string&>();
    fuzz::require(unicode::to_valid_utf8(text) == text, "the reply is valid UTF-8");
    const auto end = reply.find(terminator);
    if (end == std::string_view::npos) {
        fuzz::require(text == unicode::to_valid_utf8(reply), "a reply without its end is given whole");
        return 0;
    }
    // The answer ends with some write at or after the terminator.
    bool matched = false;
    std::size_t length = 0;
    for (const auto write : writes) {
        length += write.size();
        if (length >= end + terminator.size() && text == unicode::to_valid_utf8(reply.substr(0, length))) {
            matched = true;
            break;
        }
    }
    fuzz::require(matched, "the reply ends with the write that completed it");
    return 0;
}
