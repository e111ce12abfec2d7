// Asio's scheduler trips GCC's null-dereference analysis once inlined.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "integrations/tpp/bounded_connection.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zorvi::integrations::tpp {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// A caller that comes to a read after its deadline (a loaded machine, a slow step before it) still gets
// the bytes that are already there; with nothing there it times out at once.
TEST(BoundedConnectionTest, BytesAlreadyWaitingWinOverAPassedDeadline) {
    asio::io_context server_io;
    tcp::acceptor acceptor(server_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    BoundedConnection connection;
    const Step connected = connection.run(
        [&](auto handler) { connection.socket.async_connect(acceptor.local_endpoint(), handler); },
        std::nullopt);
    ASSERT_EQ(connected, Step::done);
    tcp::socket server(server_io);
    acceptor.accept(server);

    std::string buffer(64, '\0');
    std::size_t got = 0;
    auto read = [&](auto handler) {
        connection.socket.async_read_some(asio::buffer(buffer),
                                          [&got, handler](const asio::error_code& error, std::size_t n) {
                                              got = n;
                                              handler(error);
                                          });
    };
    const auto passed = std::chrono::steady_clock::now() - 1s;
    EXPECT_EQ(connection.run(read, passed), Step::timed_out);

    asio::write(server, asio::buffer(std::string_view("reply")));
    for (int wait = 0; wait < 200 && connection.socket.available() < 5; ++wait)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(connection.socket.available(), 5U);
    EXPECT_EQ(connection.run(read, passed), Step::done);
    EXPECT_EQ(buffer.substr(0, got), "reply");
}

}  // namespace
}  // namespace zorvi::integrations::tpp
