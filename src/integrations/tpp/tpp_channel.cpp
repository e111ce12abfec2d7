// Asio's scheduler trips GCC's null-dereference analysis once inlined.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "integrations/tpp/tpp_channel.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <asio.hpp>

#include "base/task_pool.h"
#include "base/unicode.h"
#include "integrations/conventions.h"
#include "integrations/tpp/bounded_connection.h"
#include "js/text.h"

namespace zorvi::integrations::tpp {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The match is on these exact 28 bytes. Once they appear in the reply the call is answered,
// without waiting for the peer to close.
constexpr std::string_view terminator = "</ClientIntegrationResponse>";
constexpr std::size_t read_buffer_size = 65536;
constexpr std::size_t drain_buffer_size = 4096;
// A quick successful selection read is too frequent to log.
constexpr auto quiet_selection_limit = std::chrono::seconds(2);

constexpr std::string_view timeout_message =
    "SystmOne connection timeout. This can happen when transferring large amounts of data. Please try again.";
constexpr std::string_view connect_message =
    "Could not connect to SystmOne.<br><br>Please check that it is open and you are logged in.";
constexpr std::string_view no_reply_message =
    "The connection to SystmOne closed without a reply, so Zorvi cannot tell whether the request was applied."
    "<br><br>Please check the patient record in SystmOne before trying again.";

// Finds the name for the log line only; the exchange never depends on it. A missing or non-string
// document, a missing tag or an odd name gives "unknown", so arbitrary document text cannot reach
// the log: " \t Spaced\n" logs as "Spaced", "Get-Thing" as "unknown".
std::string function_name(const Args& args) {
    if (args.empty() || !args[0].is_array() || args[0].size() < 2 || !args[0][1].is_string()) {
        return "unknown";
    }
    const auto& text = args[0][1].get_ref<const std::string&>();
    const auto open = text.find("<Function>");
    if (open == std::string::npos) {
        return "unknown";
    }
    const auto start = open + std::string_view("<Function>").size();
    const auto close = text.find("</Function>", start);
    if (close == std::string::npos) {
        return "unknown";
    }
    const std::string_view name = js::trim_white_space(std::string_view(text).substr(start, close - start));
    // The test for an empty name is needed because all_of is true over nothing.
    const bool plain = !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    return plain ? std::string(name) : "unknown";
}

// The blocking work of the calls, on threads that outlive them: name lookups, and the drains of finished
// calls. A drain lingers at most the drain time, so a peer that keeps the connection open costs one pool
// thread for that long and never the caller; a lookup never holds its caller past the deadline.
TaskPool& blocking_pool() {
    // Never deleted, so a lookup or drain still running at process exit does not meet a destroyed
    // pool.
    static TaskPool* pool = new TaskPool(std::chrono::seconds(10));
    return *pool;
}

// One lookup, shared with the pool thread that may finish it after its caller gave up.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::vector<tcp::endpoint>> addresses;  // set at the end; empty when the lookup failed
};

// The addresses of localhost for the port, through the system's resolver; nothing when the deadline
// passed first.
std::optional<std::vector<tcp::endpoint>> resolve_localhost(std::uint16_t port, Clock::time_point deadline) {
    // The job holds its own reference, so a late result still has somewhere to go after the wait
    // below has ended.
    auto lookup = std::make_shared<Lookup>();
    blocking_pool().post([lookup, port](std::stop_token) {
        asio::io_context io;
        tcp::resolver resolver(io);
        asio::error_code error;
        const auto results = resolver.resolve("localhost", std::to_string(port), error);
        std::vector<tcp::endpoint> addresses;
        if (!error) {
            for (const auto& entry : results) {
                addresses.push_back(entry.endpoint());
            }
        }
        // Locked only after the resolver has returned. Holding the lock during the lookup would
        // keep the waiting caller from leaving at its deadline.
        std::lock_guard lock(lookup->mutex);
        // A failed lookup stores an empty list, which still satisfies the waiter. The caller thus
        // learns of failure at once and can tell it from a passed deadline.
        lookup->addresses = std::move(addresses);
        lookup->done.notify_all();
    });
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a lookup that finished before the wait began, as well as spurious
    // wakeups.
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->addresses.has_value(); })) {
        return std::nullopt;
    }
    return std::move(*lookup->addresses);
}

// Takes a share of the connection, so the caller can return its answer at once. Ending the send
// side tells the peer that no more is coming; reading on matters because closing a socket with
// unread bytes can reset the connection under the peer.
void drain_later(std::shared_ptr<BoundedConnection> connection, std::chrono::milliseconds drain_time) {
    blocking_pool().post([connection = std::move(connection), drain_time](std::stop_token) {
        asio::error_code ignored;
        connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
        // Counted from the start of the job and not renewed in the loop, so a peer that keeps
        // sending cannot stretch the drain.
        const auto deadline = Clock::now() + drain_time;
        std::vector<char> buffer(drain_buffer_size);
        for (;;) {
            std::size_t got = 0;
            const Step step = connection->run(
                [&](auto handler) {
                    connection->socket.async_read_some(
                        asio::buffer(buffer), [&got, handler](const asio::error_code& error, std::size_t n) {
                            got = n;
                            handler(error);
                        });
                },
                deadline);
            if (step != Step::done || got == 0) {
                break;
            }
        }
        connection->socket.close(ignored);
    });
}

// `data` is a JSON string here, and "" rather than null when there is nothing to hand over.
Json envelope(int code, std::string_view message, std::string data = {}) {
    return response_envelope(code, message, Json(std::move(data)));
}

// Shared by the lookup, connect, send and read steps of exchange, which return its result
// directly, so a call writes the stderr line at most once.
Json timed_out() {
    std::fputs("SystmOne socket timeout\n", stderr);
    return envelope(408, timeout_message);
}

// Searches only where the terminator could end inside the bytes just appended.
bool ends_reply(const std::string& reply, std::size_t new_bytes) {
    // The new bytes must already be part of `reply`. With 100 bytes of which 10 are new, first_new
    // is 90 and the search starts at 63, the earliest place from which 28 bytes can reach byte 90.
    // Below 27 the start is clamped to 0, as the unsigned subtraction would wrap.
    const std::size_t first_new = reply.size() - new_bytes;
    const std::size_t from = first_new >= terminator.size() - 1 ? first_new - (terminator.size() - 1) : 0;
    return reply.find(terminator, from) != std::string::npos;
}

// Carries one call from lookup to answer. A terminator, or a close after visible text, gives 200;
// a passed deadline 408; a failed connect, send or read 500; a blank or oversized reply 502. A
// null or non-string `document` skips the send and goes straight to reading.
Json exchange(const TppSettings& settings, const Json* document, std::stop_token stop) {
    auto connection = std::make_shared<BoundedConnection>();
    // Posted instead of closed directly, because the stop may be requested on another thread and a
    // socket must not be used from two threads at once. Closing cancels the operation in progress.
    std::stop_callback on_stop(stop, [&connection] {
        asio::post(connection->io, [connection] {
            asio::error_code ignored;
            connection->socket.close(ignored);
        });
    });
    auto deadline = Clock::now() + settings.timeout;

    std::optional<std::vector<tcp::endpoint>> resolved = resolve_localhost(settings.port, deadline);
    // Only a passed deadline lands here. A failed lookup yields an empty list, skips the connect
    // loop and ends in connect_message.
    if (!resolved) {
        return timed_out();
    }
    std::vector<tcp::endpoint>& addresses = *resolved;
    // IPv4 first: on Windows a refused attempt on ::1 can cost seconds before the next address is tried.
    std::ranges::stable_partition(addresses, [](const tcp::endpoint& e) { return e.address().is_v4(); });
    bool connected = false;
    for (const auto& address : addresses) {
        asio::error_code ignored;
        // A failed attempt can leave the socket open for its address family. async_connect opens a
        // closed socket for the family of the new address, so moving from IPv4 to IPv6 needs this
        // close.
        connection->socket.close(ignored);
        const Step step = connection->run(
            [&](auto handler) { connection->socket.async_connect(address, handler); }, deadline);
        // The addresses share one deadline, so there is no time left to try another.
        if (step == Step::timed_out) {
            return timed_out();
        }
        if (step == Step::done) {
            connected = true;
            break;
        }
    }
    if (!connected) {
        return envelope(500, connect_message);
    }

    if (document != nullptr && document->is_string()) {
        const auto& text = document->get_ref<const std::string&>();
        // asio::buffer does not copy: `text` refers into the caller's arguments, which must stay
        // alive until the write has ended.
        const Step step = connection->run(
            [&](auto handler) { asio::async_write(connection->socket, asio::buffer(text), handler); },
            deadline);
        if (step == Step::timed_out) {
            return timed_out();
        }
        if (step == Step::failed) {
            return envelope(500, connect_message);
        }
    }

    std::string reply;
    std::vector<char> buffer(read_buffer_size);
    for (;;) {
        std::size_t got = 0;
        bool closed = false;
        const Step step = connection->run(
            [&](auto handler) {
                connection->socket.async_read_some(
                    asio::buffer(buffer),
                    [&got, &closed, handler](const asio::error_code& error, std::size_t n) {
                        got = n;
                        // End of stream is reported as success, because a peer may finish its
                        // reply by closing. Other errors, such as a reset, stay failures.
                        closed = error == asio::error::eof;
                        handler(closed ? asio::error_code() : error);
                    });
            },
            deadline);
        if (step == Step::timed_out) {
            return timed_out();
        }
        if (step == Step::failed) {
            return envelope(500, connect_message);
        }
        if (closed || got == 0) {
            // Converted once over the whole reply, since a character may be split between reads.
            // Trimming only decides whether anything visible came: "  partial reply  " is returned
            // with its spaces.
            std::string text = unicode::to_valid_utf8(reply);
            if (js::trim(text).empty()) {
                return envelope(502, no_reply_message);
            }
            return envelope(200, "OK", std::move(text));
        }
        // Written as a comparison with the room left, which cannot wrap. With a limit of 4096 and
        // 4000 bytes held, 96 more are accepted and 97 refused. It comes before the append, so an
        // oversized piece is refused even if it holds the terminator.
        if (got > settings.max_reply_bytes - std::min(settings.max_reply_bytes, reply.size())) {
            return envelope(502, no_reply_message);
        }
        reply.append(buffer.data(), got);
        if (ends_reply(reply, got)) {
            // Bytes after the terminator in this same read stay in the answer; those that arrive
            // later are dropped by the drain.
            drain_later(connection, settings.drain_time);
            return envelope(200, "OK", unicode::to_valid_utf8(reply));
        }
        // Each further piece earns a full timeout, so a steady reply may take far longer in total
        // than settings.timeout.
        deadline = Clock::now() + settings.timeout;
    }
}

// Gives "none" for an error text and for a code that is missing, negative or not an integer.
// Unsigned values are read first, as uint64, so that large ones do not pass through a signed type.
std::string code_text(const HandlerResult& result) {
    if (!result.is_value() || !result.json().is_object()) {
        return "none";
    }
    const Json* code = json::find(result.json(), "code");
    if (code != nullptr && code->is_number_unsigned()) {
        return std::to_string(code->get<std::uint64_t>());
    }
    if (code != nullptr && code->is_number_integer() && code->get<std::int64_t>() >= 0) {
        return std::to_string(code->get<std::int64_t>());
    }
    return "none";
}

// A GetCurrentSelection that ends with 200 in 500 ms leaves no line; one that takes 3 s, or ends
// with 408, does. A null host turns logging off.
void log_call(DesktopHost* host, const std::string& function, const HandlerResult& result,
              Clock::time_point start) {
    const auto elapsed = std::max(Clock::duration::zero(), Clock::now() - start);
    const std::string code = code_text(result);
    if (function == "GetCurrentSelection" && code == "200" && elapsed < quiet_selection_limit) {
        return;
    }
    if (host != nullptr) {
        host->log(fmt::format("[tpp] {}: {} in {} ms", function, code,
                              std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    }
}

}  // namespace

// Name and start time are taken before the arguments are checked, and the lambda gathers the early
// returns into one result, so rejected calls reach log_call too. Empty arguments log as "unknown:
// none".
HandlerResult tpp_request(const TppSettings& settings, DesktopHost* host, const Args& args,
                          std::stop_token stop) {
    const std::string function = function_name(args);
    const auto start = Clock::now();
    HandlerResult result = [&] {
        auto list = args_array(args.empty() ? nullptr : &args[0]);
        if (!list) {
            return HandlerResult::error(list.error());
        }
        // The action must match exactly: "TPPRequest" or a trailing space is answered as unknown
        // without opening a connection.
        if (list->empty() || !(*list)[0].is_string() || (*list)[0].get<std::string>() != "tppRequest") {
            std::fputs("Error: Unknown action\n", stderr);
            return HandlerResult::value(unknown_action_response());
        }
        const Json* document = list->size() > 1 ? &(*list)[1] : nullptr;
        return HandlerResult::value(exchange(settings, document, std::move(stop)));
    }();
    log_call(host, function, result, start);
    return result;
}

// The handler shares ownership of the host, so the raw pointer passed on stays valid during a
// call.
void register_tpp_channel(Router& router, std::shared_ptr<DesktopHost> host) {
    router.register_handler("tpp", [host = std::move(host)](Args args, std::stop_token stop) {
        return tpp_request(TppSettings{}, host.get(), args, std::move(stop));
    });
}

}  // namespace zorvi::integrations::tpp
