/*
 * Runs real servers on loopback and talks to them through blocking sockets, so its own io_context
 * is never run. It shows that a client that stalls or floods is dropped without an answer, and
 * that the server goes on to answer the next one.
 */
#include "shell/presence_server.h"

#include <gtest/gtest.h>

#include <asio.hpp>

namespace zorvi::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view request =
    "GET /zorvi-desktop/presence HTTP/1.1\r\nOrigin: http://localhost:4201\r\n\r\n";

class PresenceServerTest : public ::testing::Test {
  protected:
    // Port 0 lets the system choose a free port, so the test does not collide with a running
    // program. The 300 ms deadline is shorter than the default idle limit of 2 s, so the head
    // deadline is what ends the stalled client.
    std::unique_ptr<PresenceServer> server = PresenceServer::start({"http://localhost:4201"}, "2.0.9", {0},
                                                                   PresenceLimits{.head_deadline = 300ms});

    asio::ip::tcp::socket connect() {
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::address_v4::loopback(), server->port()});
        return socket;
    }
    // Everything the server sends until it closes the connection.
    static std::string read_to_end(asio::ip::tcp::socket& socket) {
        std::string received;
        asio::error_code error;
        std::array<char, 4096> buffer{};
        // A close and a reset both arrive as an error and end the loop; the bytes read before it
        // are kept.
        while (!error) {
            const std::size_t count = socket.read_some(asio::buffer(buffer), error);
            received.append(buffer.data(), count);
        }
        return received;
    }

    asio::io_context io;
};

TEST_F(PresenceServerTest, DropsClientsThatHoldTheEndpointAndAnswersTheNext) {
    ASSERT_NE(server, nullptr);
    const auto started = std::chrono::steady_clock::now();
    auto silent = connect();
    // The system completes this connection while the server is still busy with the first, so its
    // request waits in the socket until the next accept.
    auto waiting = connect();
    asio::write(silent, asio::buffer(std::string_view("GET /zorvi-desktop/presence HTTP/1.1\r\n")));
    asio::write(waiting, asio::buffer(request));
    EXPECT_EQ(read_to_end(silent), "");
    EXPECT_TRUE(read_to_end(waiting).starts_with("HTTP/1.1 200")) << "the next client is answered";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

    // A head that passes 64 KiB is dropped without waiting for its deadline.
    auto patient = PresenceServer::start({"http://localhost:4201"}, "2.0.9", {0}, {});
    ASSERT_NE(patient, nullptr);
    asio::ip::tcp::socket flooding(io);
    flooding.connect({asio::ip::address_v4::loopback(), patient->port()});
    const auto flooded = std::chrono::steady_clock::now();
    // About 70,000 bytes without a blank line. Eight full reads of 8,192 reach exactly 65,536,
    // which is still allowed; the ninth goes over.
    const std::string endless = "GET /zorvi-desktop/presence HTTP/1.1\r\nX: " + std::string(70000, 'a');
    asio::error_code ignored;
    // The server may close in the middle of this write, so an error here is expected.
    asio::write(flooding, asio::buffer(endless), ignored);
    EXPECT_EQ(read_to_end(flooding), "");
    // Less than the default head deadline of 5 s, so that deadline cannot be what ended the
    // connection.
    EXPECT_LT(std::chrono::steady_clock::now() - flooded, 4s);

    auto after = connect();
    asio::write(after, asio::buffer(request));
    EXPECT_TRUE(read_to_end(after).starts_with("HTTP/1.1 200"));
}

}  // namespace
}  // namespace zorvi::shell
