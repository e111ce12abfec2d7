// A peer on the loopback interface that plays a script for each connection it accepts: read a request,
// answer, stall, trickle, cut or reset, over plain TCP or TLS. Tests use it to face the HTTP client with
// what real servers and broken networks do. Each connection runs on its own thread; the destructor closes
// every socket and joins those threads, so a script blocked on a read ends with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::peers {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as received
    std::string body;

    // The value of the first header named `name` (ASCII case ignored).
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    [[nodiscard]] std::size_t count(std::string_view name) const;
};

class PeerConnection {
  public:
    virtual ~PeerConnection() = default;
    // The next request: its head and a body of its Content-Length, or a chunked body. None when the client
    // closed or the connection broke.
    virtual std::optional<RecordedRequest> read_request() = 0;
    // Reads whatever arrives next; empty when the client closed.
    virtual std::string read_some() = 0;
    // False when the connection broke.
    virtual bool write(std::string_view bytes) = 0;
    // Closes at once with a TCP reset.
    virtual void reset() = 0;
    // Closes in order.
    virtual void close() = 0;
    // Waits, unless the peer is being destroyed.
    virtual void pause(std::chrono::milliseconds how_long) = 0;
};

struct TlsIdentity {
    std::string certificate_chain_file;
    std::string private_key_file;
};

class ScriptedHttpPeer {
  public:
    using Script = std::function<void(PeerConnection&)>;

    // `address` other than loopback only inside a private network of the test's own. `port` 0 takes any
    // free port; the demo gives the ports that the programs it stands in for listen on.
    explicit ScriptedHttpPeer(Script script, std::optional<TlsIdentity> tls = std::nullopt,
                              const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    ~ScriptedHttpPeer();
    ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
    ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    // "http://127.0.0.1:PORT" + path, or https with TLS.
    [[nodiscard]] std::string url(std::string_view path = "/") const;
    // Connections accepted so far.
    [[nodiscard]] int connections() const;

    struct State;  // shared with the connection threads

  private:
    std::unique_ptr<State> state_;
};

// An answer with a Content-Length: "HTTP/1.1 STATUS REASON", the headers, the body.
[[nodiscard]] std::string http_answer(int status, std::string_view body = {},
                                      const std::vector<std::pair<std::string, std::string>>& headers = {});

// A peer that answers every request on a connection with what `answer` gives for it, keeping the
// connection open between requests.
[[nodiscard]] ScriptedHttpPeer::Script answering(std::function<std::string(const RecordedRequest&)> answer);

// The folder of the test certificates: tests/data/net/tls.
[[nodiscard]] std::string tls_data(std::string_view file);

}  // namespace zorvi::peers
