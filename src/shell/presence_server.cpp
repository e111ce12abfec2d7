/*
 * Runs the presence endpoint as a chain of asynchronous steps on one thread: accept, read until
 * the head is whole, answer, close, accept again. Each accepted connection ends in finish, which
 * alone starts the accept after it, so two clients are never served at once. Timers only close the
 * socket; the pending read or write then completes with an error and leads to finish. All handlers
 * run on the one thread inside io.run, so the state they share needs no lock.
 */
#include "shell/presence_server.h"

#include <thread>

#include <fmt/format.h>
#include <asio.hpp>

#include "shell/listening_socket.h"
#include "shell/presence_http.h"
#include "shell/shell_log.h"

namespace zorvi::shell {

// The acceptor is built from io, so io must stay declared before it: members are built in this
// order and destroyed in reverse.
struct PresenceServer::Impl {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::vector<std::string> allowed_origins;
    std::string version;
    PresenceLimits limits;
    std::uint16_t port = 0;
    std::thread thread;

    // One connection at a time: accept, read the head, answer, close, accept the next.
    struct Connection {
        explicit Connection(asio::io_context& io) : socket(io), head_timer(io), idle_timer(io) {}
        asio::ip::tcp::socket socket;
        asio::steady_timer head_timer;
        asio::steady_timer idle_timer;
        std::string received;
        std::array<char, 8192> buffer{};
        std::string answer;
    };

    // The handler's shared pointer keeps the connection alive while the accept is pending. A
    // cancelled accept ends the chain; another failure tries again after accept_pause, with the
    // timer held alive by its own handler.
    void accept_next() {
        auto connection = std::make_shared<Connection>(io);
        acceptor.async_accept(connection->socket, [this, connection](const asio::error_code& error) {
            if (error) {
                if (error == asio::error::operation_aborted)
                    return;
                auto pause = std::make_shared<asio::steady_timer>(io, limits.accept_pause);
                pause->async_wait([this, pause](const asio::error_code&) { accept_next(); });
                return;
            }
            // Set once per connection and not renewed by later reads, so a client that sends a
            // byte now and then still meets the deadline.
            connection->head_timer.expires_after(limits.head_deadline);
            connection->head_timer.async_wait([connection](const asio::error_code& timer_error) {
                if (!timer_error)
                    close(*connection);
            });
            read_more(connection);
        });
    }

    static void close(Connection& connection) {
        asio::error_code ignored;
        connection.socket.close(ignored);
    }

    // Must run once per connection, since each call starts another accept. Cancelling the timers
    // completes their waits with an error, so their handlers skip the close and let go of the
    // connection.
    void finish(const std::shared_ptr<Connection>& connection) {
        connection->head_timer.cancel();
        connection->idle_timer.cancel();
        close(*connection);
        accept_next();
    }

    void read_more(const std::shared_ptr<Connection>& connection) {
        // Setting a new expiry cancels the wait of the read before, so the idle limit applies to
        // each receive by itself.
        connection->idle_timer.expires_after(limits.read_idle);
        connection->idle_timer.async_wait([connection](const asio::error_code& error) {
            if (!error)
                close(*connection);
        });
        connection->socket.async_read_some(
            asio::buffer(connection->buffer),
            [this, connection](const asio::error_code& error, std::size_t count) {
                if (error)
                    return finish(connection);
                connection->received.append(connection->buffer.data(), count);
                // Searches everything received, not just the new bytes, because the blank line may
                // be split between two reads.
                const auto head_end = presence_head_end(connection->received);
                if (!head_end) {
                    if (connection->received.size() > presence_head_limit)
                        return finish(connection);
                    return read_more(connection);
                }
                // The last read can carry both the excess and the blank line: 65,000 bytes
                // followed by 8,192 may end a head at 66,000, which the check above does not see.
                if (*head_end > presence_head_limit)
                    return finish(connection);
                respond(connection, std::string_view(connection->received).substr(0, *head_end));
            });
    }

    // The head is a view into received, which must not change while it is in use; no read is
    // pending by now.
    void respond(const std::shared_ptr<Connection>& connection, std::string_view head) {
        connection->head_timer.cancel();
        const auto request = parse_presence_head(head);
        if (!request)
            return finish(connection);
        const auto response = presence_response(*request, allowed_origins, version);
        // Kept in the connection because asio::buffer only refers to the text, which must live
        // until the write completes.
        connection->answer =
            write_presence_response(response.status, response.reason, response.headers, response.body);
        // The timer of the reads now limits the whole write. With the default limits a client
        // holds the endpoint for about 7 s at most: 5 s for the head and 2 s for the answer.
        connection->idle_timer.expires_after(limits.write_limit);
        connection->idle_timer.async_wait([connection](const asio::error_code& error) {
            if (!error)
                close(*connection);
        });
        asio::async_write(connection->socket, asio::buffer(connection->answer),
                          [this, connection](const asio::error_code&, std::size_t) { finish(connection); });
    }
};

std::unique_ptr<PresenceServer> PresenceServer::start(std::vector<std::string> allowed_origins,
                                                      std::string version,
                                                      const std::vector<std::uint16_t>& ports,
                                                      PresenceLimits limits) {
    auto impl = std::make_unique<Impl>();
    for (const std::uint16_t port : ports) {
        asio::error_code error;
        // A new acceptor for each port: one that fails is closed at the end of its turn, and only
        // one that listens is moved into impl. An open impl->acceptor therefore means success, and
        // an empty port list gives null.
        asio::ip::tcp::acceptor acceptor(impl->io);
        const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
        acceptor.open(endpoint.protocol(), error);
        if (!error)
            prepare_listening_socket(acceptor);
        if (!error)
            acceptor.bind(endpoint, error);
        if (!error)
            acceptor.listen(128, error);
        if (!error) {
            impl->acceptor = std::move(acceptor);
            // Asks the socket rather than copying the argument: with port 0 the system picks the
            // number.
            impl->port = impl->acceptor.local_endpoint(error).port();
            shell_log(fmt::format("Desktop presence answering on 127.0.0.1:{}", impl->port));
            break;
        }
        shell_log(fmt::format("Desktop presence could not use port {}: {}", port, error.message()));
    }
    if (!impl->acceptor.is_open())
        return nullptr;
    impl->allowed_origins = std::move(allowed_origins);
    impl->version = std::move(version);
    impl->limits = limits;
    // The accept must be pending before the thread starts, because io.run returns at once when
    // there is no work. The fields the handlers read are also set by then.
    impl->accept_next();
    impl->thread = std::thread([raw = impl.get()] { raw->io.run(); });
    return std::unique_ptr<PresenceServer>(new PresenceServer(std::move(impl)));
}

PresenceServer::PresenceServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stopping makes io.run return without finishing open connections. The join must come before impl_
// is destroyed, since the thread uses it through a raw pointer, and it must not happen on that
// thread itself.
PresenceServer::~PresenceServer() {
    impl_->io.stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

std::uint16_t PresenceServer::port() const {
    return impl_->port;
}

}  // namespace zorvi::shell
