/*
 * Serves a folder's files over loopback HTTP from a single thread. The constructor binds a port
 * that the system picks and starts the thread, which accepts a connection, answers one request on
 * it and closes it before taking the next. Routes and the record of requests are shared with
 * callers under the mutex in State; the folder is set before the thread starts and only read
 * afterwards.
 */
#include "peers/feed_peer.h"

#include <asio.hpp>

#include <array>
#include <atomic>
#include <fstream>

namespace zorvi::peers {

struct FeedPeer::State {
    explicit State(std::filesystem::path served) : folder(std::move(served)), acceptor(io) {}

    std::filesystem::path folder;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::map<std::string, FeedRoute> routes;
    std::vector<std::string> seen;
    std::vector<std::string> heads;
};

namespace {

std::string status_text(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 404:
            return "Not Found";
        case 407:
            return "Proxy Authentication Required";
        default:
            return "Status";
    }
}

void serve(FeedPeer::State& state, asio::ip::tcp::socket& socket) {
    asio::streambuf head;
    asio::error_code error;
    asio::read_until(socket, head, "\r\n\r\n", error);
    if (error) {
        return;
    }
    // Copied before the stream below extracts from the buffer, since extraction consumes it.
    std::string head_text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    // The read may take in bytes beyond the blank line. Adding 2 keeps the CRLF that ends the last
    // header and drops the rest.
    head_text.resize(head_text.find("\r\n\r\n") + 2);
    std::istream lines(&head);
    std::string method;
    std::string target;
    lines >> method >> target;
    FeedRoute route;
    {
        // Recorded before the answer goes out, so a client that has its answer already finds its
        // request listed. The lock ends before any file or socket work.
        std::lock_guard lock(state.mutex);
        state.seen.push_back(target);
        state.heads.push_back(std::move(head_text));
        if (auto found = state.routes.find(target); found != state.routes.end()) {
            route = found->second;
        }
    }
    std::filesystem::path file = state.folder / target.substr(1);
    std::ifstream in(file, std::ios::binary);
    // A route with another status is answered whether or not the file exists; only a 200 needs the
    // file.
    if (route.status == 200 && !in) {
        route.status = 404;
    }
    std::uint64_t length = 0;
    if (route.status == 200) {
        length = std::filesystem::file_size(file);
    }
    std::string answer =
        "HTTP/1.1 " + std::to_string(route.status) + " " + status_text(route.status) + "\r\n";
    if (route.status == 407) {
        answer += "Proxy-Authenticate: Basic realm=\"feed\"\r\n";
    }
    if (route.send_length) {
        answer += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    answer += "Connection: close\r\n\r\n";
    asio::write(socket, asio::buffer(answer), error);
    if (error || route.status != 200) {
        return;
    }
    std::array<char, 65536> buffer;
    std::uint64_t sent = 0;
    // With cut_after at 100000 and a larger file, the first pass sends 65536 bytes and the second
    // 34464, which ends the loop.
    while (in && sent < route.cut_after) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::uint64_t n =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(in.gcount()), route.cut_after - sent);
        // A file of exactly 65536 bytes fills the first read without reaching its end, so a second
        // read yields 0 bytes and stops here.
        if (n == 0) {
            break;
        }
        asio::write(socket, asio::buffer(buffer.data(), n), error);
        if (error) {
            return;
        }
        sent += n;
    }
}

}  // namespace

FeedPeer::FeedPeer(std::filesystem::path folder) : state_(std::make_shared<State>(std::move(folder))) {
    asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    state_->acceptor.open(loopback.protocol());
    state_->acceptor.bind(loopback);
    state_->acceptor.listen();
    port_ = state_->acceptor.local_endpoint().port();
    // The thread holds its own reference to State and never touches the FeedPeer itself.
    server_ = std::thread([state = state_] {
        while (true) {
            asio::ip::tcp::socket socket(state->io);
            asio::error_code error;
            state->acceptor.accept(socket, error);
            if (error || state->stopping) {
                return;
            }
            serve(*state, socket);
            socket.shutdown(asio::ip::tcp::socket::shutdown_both, error);
            socket.close(error);
        }
    });
}

FeedPeer::~FeedPeer() {
    // A connection of our own wakes the blocked accept, which then sees the flag.
    state_->stopping = true;
    asio::error_code error;
    asio::ip::tcp::socket wake(state_->io);
    wake.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port_), error);
    // A std::thread destroyed while still joinable would end the process.
    server_.join();
}

std::string FeedPeer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

std::uint16_t FeedPeer::port() const {
    return port_;
}

void FeedPeer::set_route(const std::string& path, FeedRoute route) {
    std::lock_guard lock(state_->mutex);
    state_->routes[path] = route;
}

std::vector<std::string> FeedPeer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
}

}  // namespace zorvi::peers

namespace zorvi::peers {

std::vector<std::string> FeedPeer::request_heads() const {
    std::lock_guard lock(state_->mutex);
    return state_->heads;
}

}  // namespace zorvi::peers
