// Asio's scheduler trips GCC's null-dereference analysis once inlined.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "peers/scripted_http_peer.h"

#include "peers/socket_wait.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include <asio.hpp>
#include <asio/ssl.hpp>

namespace zorvi::peers {
namespace {

using asio::ip::tcp;

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view reason_of(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::size_t RecordedRequest::count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(headers, [&](const auto& header) { return same_name(header.first, name); }));
}

std::string http_answer(int status, std::string_view body,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_of(status)) + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
        has_length = has_length || same_name(name, "content-length");
    }
    if (!has_length) {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n";
    text += body;
    return text;
}

ScriptedHttpPeer::Script answering(std::function<std::string(const RecordedRequest&)> answer) {
    return [answer = std::move(answer)](PeerConnection& connection) {
        while (auto request = connection.read_request()) {
            if (!connection.write(answer(*request))) {
                return;
            }
        }
    };
}

std::string tls_data(std::string_view file) {
    const char* root = std::getenv("ZORVI_TEST_DATA");
    return std::string(root != nullptr ? root : "tests/data") + "/net/tls/" + std::string(file);
}

struct ScriptedHttpPeer::State {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<asio::ssl::context> tls;
    Script script;
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::mutex mutex;
    std::condition_variable wake;
    std::list<std::shared_ptr<tcp::socket>> sockets;
    std::vector<std::thread> threads;
    std::thread accept_thread;
    bool is_tls = false;
};

namespace {

// Reading and writing through plain TCP or TLS alike, with a buffer for what was read past a request.
class Connection final : public PeerConnection {
  public:
    Connection(std::shared_ptr<tcp::socket> socket, asio::ssl::context* tls, ScriptedHttpPeer::State& state)
        : socket_(std::move(socket)), state_(state) {
        if (tls != nullptr) {
            stream_.emplace(*socket_, *tls);
        }
    }

    bool handshake() {
        if (!stream_) {
            return true;
        }
        asio::error_code error;
        stream_->handshake(asio::ssl::stream_base::server, error);
        return !error;
    }

    std::optional<RecordedRequest> read_request() override {
        std::size_t end = 0;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) {
                return std::nullopt;
            }
        }
        RecordedRequest request;
        const std::string head = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        const std::string first = head.substr(0, line_end);
        const auto blank1 = first.find(' ');
        const auto blank2 = first.find(' ', blank1 + 1);
        request.method = first.substr(0, blank1);
        request.target = first.substr(blank1 + 1, blank2 - blank1 - 1);
        while (line_end != std::string::npos && line_end < head.size()) {
            const std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            const std::string line =
                head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        if (const auto length = request.header("content-length")) {
            const std::size_t size = std::strtoull(length->c_str(), nullptr, 10);
            while (buffer_.size() < size) {
                if (!fill()) {
                    return std::nullopt;
                }
            }
            request.body = buffer_.substr(0, size);
            buffer_.erase(0, size);
        }
        return request;
    }

    std::string read_some() override {
        if (!buffer_.empty()) {
            return std::exchange(buffer_, {});
        }
        fill();
        return std::exchange(buffer_, {});
    }

    bool write(std::string_view bytes) override {
        asio::error_code error;
        if (stream_) {
            asio::write(*stream_, asio::buffer(bytes.data(), bytes.size()), error);
        } else {
            asio::write(*socket_, asio::buffer(bytes.data(), bytes.size()), error);
        }
        return !error;
    }

    void reset() override {
        asio::error_code error;
        socket_->set_option(asio::socket_base::linger(true, 0), error);
        close_socket();
    }

    void close() override {
        asio::error_code error;
        if (stream_) {
            stream_->shutdown(error);
        }
        socket_->shutdown(tcp::socket::shutdown_both, error);
        close_socket();
    }

    void pause(std::chrono::milliseconds how_long) override {
        std::unique_lock lock(state_.mutex);
        state_.wake.wait_for(lock, how_long, [&] { return state_.stopping.load(); });
    }

  private:
    // The peer's destructor shuts down every socket under the state's lock; closing under it too keeps that
    // shutdown off a descriptor number that the system has since given to another socket.
    void close_socket() {
        std::lock_guard lock(state_.mutex);
        asio::error_code error;
        socket_->close(error);
    }

    bool fill() {
        // A TLS stream may hold bytes read ahead that the socket no longer shows, so only a plain one waits
        // here; its blocking read then has bytes to take.
        while (!stream_ && !wait_readable(socket_->native_handle(), std::chrono::milliseconds(50))) {
            if (state_.stopping) {
                return false;
            }
        }
        char chunk[16384];
        asio::error_code error;
        const std::size_t n = stream_ ? stream_->read_some(asio::buffer(chunk), error)
                                      : socket_->read_some(asio::buffer(chunk), error);
        if (n == 0 || (error && n == 0)) {
            return false;
        }
        buffer_.append(chunk, n);
        return true;
    }

    std::shared_ptr<tcp::socket> socket_;
    std::optional<asio::ssl::stream<tcp::socket&>> stream_;
    ScriptedHttpPeer::State& state_;
    std::string buffer_;
};

}  // namespace

ScriptedHttpPeer::ScriptedHttpPeer(Script script, std::optional<TlsIdentity> tls, const std::string& address,
                                   std::uint16_t port)
    : state_(std::make_unique<State>()) {
    state_->script = std::move(script);
    if (tls) {
        state_->tls.emplace(asio::ssl::context::tls_server);
        state_->tls->use_certificate_chain_file(tls->certificate_chain_file);
        state_->tls->use_private_key_file(tls->private_key_file, asio::ssl::context::pem);
        SSL_CTX_set_alpn_select_cb(
            state_->tls->native_handle(),
            [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char*, unsigned,
               void*) {
                static const unsigned char http11[] = "http/1.1";
                *out = http11;
                *outlen = 8;
                return SSL_TLSEXT_ERR_OK;
            },
            nullptr);
        state_->is_tls = true;
    }
    const tcp::endpoint endpoint(asio::ip::make_address(address), port);
    state_->acceptor.open(endpoint.protocol());
    if (port != 0) {
        state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    }
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen(128);
    State* state = state_.get();
    state_->accept_thread = std::thread([state] {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(state->io);
            asio::error_code error;
            state->acceptor.accept(*socket, error);
            if (state->stopping) {
                return;
            }
            if (error) {
                continue;
            }
            ++state->accepted;
            std::lock_guard lock(state->mutex);
            state->sockets.push_back(socket);
            state->threads.emplace_back([state, socket] {
                Connection connection(socket, state->tls ? &*state->tls : nullptr, *state);
                if (connection.handshake()) {
                    state->script(connection);
                }
                connection.close();
            });
        }
    });
}

ScriptedHttpPeer::~ScriptedHttpPeer() {
    state_->stopping = true;
    state_->wake.notify_all();
    {
        // Wakes the blocked accept with a connection of our own.
        asio::error_code error;
        tcp::socket poke(state_->io);
        poke.connect(state_->acceptor.local_endpoint(error), error);
    }
    state_->accept_thread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& socket : state_->sockets) {
            asio::error_code error;
            socket->shutdown(tcp::socket::shutdown_both, error);
        }
        threads.swap(state_->threads);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

std::uint16_t ScriptedHttpPeer::port() const {
    return state_->acceptor.local_endpoint().port();
}

std::string ScriptedHttpPeer::url(std::string_view path) const {
    return std::string(state_->is_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) +
           std::string(path);
}

int ScriptedHttpPeer::connections() const {
    return state_->accepted.load();
}

}  // namespace zorvi::peers
