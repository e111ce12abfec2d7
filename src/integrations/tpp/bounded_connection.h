// One TCP connection with an event loop of its own, so that each operation on it can wait under a
// deadline on the calling thread. One thread at a time drives a connection; a stop callback may post to
// its loop from another.
#pragma once

#include <chrono>
#include <optional>

#include <asio.hpp>

namespace zorvi::integrations::tpp {

enum class Step { done, failed, timed_out };

struct BoundedConnection {
    asio::io_context io;
    asio::ip::tcp::socket socket{io};

    // Runs the operation that `start` begins until it completes or `deadline` passes. The operation is
    // tried before the deadline is looked at, so that bytes already waiting are read even when the caller
    // comes to them late; a completed operation wins over a deadline that has also passed. Answers
    // `timed_out` after cancelling the operation, `failed` when it completed with an error.
    template <class Start>
    Step run(Start start, std::optional<std::chrono::steady_clock::time_point> deadline) {
        bool finished = false;
        asio::error_code result;
        start([&](const asio::error_code& error, auto&&...) {
            finished = true;
            result = error;
        });
        io.restart();
        io.poll();
        if (!finished) {
            if (deadline) {
                io.run_until(*deadline);
            } else {
                io.run();
            }
        }
        if (!finished) {
            asio::error_code ignored;
            socket.cancel(ignored);
            io.restart();
            io.run();
            return Step::timed_out;
        }
        return result ? Step::failed : Step::done;
    }
};

}  // namespace zorvi::integrations::tpp
