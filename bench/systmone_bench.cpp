// The SystmOne channel and the HTTP layer on loopback, each beside the least that does the same work: a
// bare socket exchange with the same peer, and curl fetching the same body. Prints rows of the benchmark
// table.

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <asio.hpp>

#include "base/settings.h"
#include "bench/bench_table.h"
#include "integrations/audit/audit_channel.h"
#include "integrations/tpp/tpp_channel.h"
#include "net/peer_client.h"
#include "peers/scripted_http_peer.h"

namespace {

using namespace zorvi;
using asio::ip::tcp;
using bench::figure;

// A client that reads no proxy settings: every exchange here stays on loopback.
net::PeerConfig direct() {
    net::PeerConfig config;
    config.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    return config;
}

// The peer takes this tag as the end of a request, so each document sent to it must contain the
// tag, or it would go on reading.
constexpr std::string_view request_end = "</ClientIntegrationRequest>";
const std::string small_request =
    "<ClientIntegrationRequest><Function>GetCurrentSelection</Function></ClientIntegrationRequest>";

std::string reply_of(std::size_t bytes) {
    std::string reply = "<ClientIntegrationResponse><Response>";
    // Whole patients of 52 characters are added until the size is reached, so the reply is
    // somewhat longer than asked. For 100 bytes the text grows from 37 to 89 to 141, and the
    // closing tags make it 180. For 0 it holds no patient.
    while (reply.size() < bytes) {
        reply += "<Patient><Id>4711</Id><Name>Ann Lee</Name></Patient>";
    }
    return reply + "</Response></ClientIntegrationResponse>";
}

// The SystmOne client integration as the channel meets it: one connection at a time, one request read
// to its end, one reply, then the connection closed.
class TppPeer {
  public:
    // Port 0 lets the system choose a free port, which port() reads back. The acceptor already
    // listens when the thread starts, so a client may connect as soon as the constructor returns.
    TppPeer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~TppPeer() {
        // The flag must be set before the connection that wakes the blocked accept. Otherwise
        // serve() could take that connection for a client and wait for its request, while the join
        // here waits for serve() and keeps the socket open.
        stopping_ = true;
        asio::io_context io;
        tcp::socket wake(io);
        asio::error_code ignored;
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // The serving thread reads the reply without a lock, so set it before the first exchange.
    void set_reply(std::string reply) { reply_ = std::move(reply); }

  private:
    void serve() {
        std::string request;
        while (!stopping_) {
            tcp::socket socket(io_);
            asio::error_code error;
            acceptor_.accept(socket, error);
            // Either case returns to the loop's condition: a failed accept is tried again, and the
            // wake from the destructor ends the loop.
            if (error || stopping_) {
                continue;
            }
            socket.set_option(tcp::no_delay(true), error);
            // Without this the end tag of the previous request would still be in the buffer, and
            // read_until would return at once without reading the new one.
            request.clear();
            asio::read_until(socket, asio::dynamic_buffer(request), request_end, error);
            if (!error) {
                asio::write(socket, asio::buffer(reply_), error);
            }
            socket.shutdown(tcp::socket::shutdown_both, error);
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::string reply_ = reply_of(0);
    std::atomic<bool> stopping_{false};
    // Started in the constructor's body, when all the members it uses are ready.
    std::thread thread_;
};

// The least an exchange with the peer takes: connect, write, read to the reply's end, close.
void bare_exchange(std::uint16_t port) {
    // Context and socket are new for each exchange because the peer closes the connection after
    // one reply, so connecting is part of the cost.
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket.set_option(tcp::no_delay(true));
    asio::write(socket, asio::buffer(small_request));
    std::string reply;
    asio::error_code error;
    // Reading stops at the closing tag and does not wait for the peer to close. The socket itself
    // closes when the function returns, still inside the measured time.
    asio::read_until(socket, asio::dynamic_buffer(reply), "</ClientIntegrationResponse>", error);
    if (error) {
        std::fprintf(stderr, "bench: bare exchange failed: %s\n", error.message().c_str());
        std::exit(1);
    }
}

Json systmone_call(const integrations::tpp::TppSettings& settings, const std::string& document) {
    const auto result =
        integrations::tpp::tpp_request(settings, nullptr, {Json::array({"tppRequest", document})}, {});
    // A failed call ends the program, so a quick failure cannot pass for a fast call.
    if (!result.is_value() || result.json()["code"] != 200) {
        std::fprintf(stderr, "bench: SystmOne call failed\n");
        std::exit(1);
    }
    return result.json();
}

void systmone_rows() {
    TppPeer peer;
    integrations::tpp::TppSettings settings;
    settings.port = peer.port();

    // Rounds of each side in turn, so that a burst of load elsewhere meets both; the best round counts.
    double ours = 1e9, bare = 1e9;
    for (int round = 0; round < 5; ++round) {
        // Means are in seconds and the lowest of five rounds is kept. With 0.00020 bare and
        // 0.00035 through the channel, the row shows 0.350 ms, 0.200 ms and +0.150 ms.
        bare = std::min(bare, bench::mean_of(1000, [&] { bare_exchange(peer.port()); }));
        ours = std::min(ours, bench::mean_of(1000, [&] { (void)systmone_call(settings, small_request); }));
    }
    bench::row("systmone small call", figure("%.3f ms", ours * 1e3),
               figure("%.3f ms bare exchange", bare * 1e3), figure("+%.3f ms", (ours - bare) * 1e3),
               "at most +0.5 ms (then the bridge round trip)");

    // Growth between 1,000 and 11,000 calls, once the drains of finished calls have ended.
    struct Figures {
        double threads, descriptors, resident;
    };
    const auto settle = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return Figures{bench::thread_count(), bench::descriptor_count(), bench::resident_bytes()};
    };
    // These calls, after the 5,000 timed ones above, let memory and threads taken on first use
    // settle before the baseline is noted.
    for (int i = 0; i < 1000; ++i) {
        (void)systmone_call(settings, small_request);
    }
    const Figures before = settle();
    for (int i = 0; i < 10'000; ++i) {
        (void)systmone_call(settings, small_request);
    }
    // The peer runs in this process too. Its thread and listening socket are in both samples and
    // so cancel out in the differences.
    const Figures after = settle();
    bench::row("systmone 10,000 more calls",
               figure("%+.0f threads, ", after.threads - before.threads) +
                   figure("%+.0f sockets, ", after.descriptors - before.descriptors) +
                   figure("%+.2f MB", (after.resident - before.resident) / 1e6),
               figure("%.0f threads, ", before.threads) + figure("%.0f descriptors, ", before.descriptors) +
                   figure("%.1f MB before", before.resident / 1e6),
               "-", "no growth");
}

// Prints how far memory rose during one call that receives a reply of `bytes` bytes.
int measure_reply_memory(std::size_t bytes) {
    TppPeer peer;
    // The reply is built before measuring starts, so the peer's own copy is not part of the rise.
    peer.set_reply(reply_of(bytes));
    integrations::tpp::TppSettings settings;
    settings.port = peer.port();
    // The bare number is all this mode prints, since reply_memory_row takes it as the child's
    // result.
    std::printf("%.0f\n", bench::peak_rise([&] { (void)systmone_call(settings, small_request); }));
    return 0;
}

void reply_memory_row(const char* self) {
    const std::size_t large = 20'000'000;
    // A new process is needed because memory the earlier rows had already claimed could hide the
    // rise. The arguments lead main() into its memory mode. A rise of 55 MB for this reply prints
    // 2.75x.
    const double peak = bench::in_fresh_process(self, "memory " + std::to_string(large));
    bench::row("systmone peak memory of a 20 MB reply", figure("%.1f MB", peak / 1e6), "20.0 MB reply",
               figure("%.2fx", peak / static_cast<double>(large)), "at most 3x");
}

void download_row() {
    const std::size_t size = 200'000'000;
    const std::string body(size, 'z');
    // The stated length tells a client where the body ends without closing the connection, so the
    // loop below can answer further requests on it.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(size) + "\r\n\r\n";
    peers::ScriptedHttpPeer peer([&](peers::PeerConnection& connection) {
        while (connection.read_request()) {
            if (!connection.write(head) || !connection.write(body)) {
                return;
            }
        }
    });
    const std::string url = peer.url("/download");
    // The body is thrown away, so curl is not charged for writing to disk. With -f an error status
    // makes curl fail.
    const double curl = bench::tool_time(3, "curl -s -f -o /dev/null " + url);
    // Built outside the timed part, so its set-up does not count against the download.
    const net::PeerClient client = net::build_peer_client(direct());
    const double ours = bench::best_of(3, [&] {
        const auto result = net::peer_request(client, net::new_peer_request("GET", url));
        // The size is checked so that a download cut short is not counted as a fast one.
        if (!result || result->body.size() != size) {
            std::fprintf(stderr, "bench: the download failed\n");
            std::exit(1);
        }
    });
    // Turns seconds into MB/s: 200 MB in 0.25 s is 800. The row's ratio divides curl's time by
    // ours, so a figure above 1 means ours was faster; 0.20 s against 0.25 s gives 0.80x.
    const auto speed = [&](double seconds) { return static_cast<double>(size) / seconds / 1e6; };
    bench::row("http download of 200 MB", figure("%.0f MB/s", speed(ours)),
               figure("%.0f MB/s curl", speed(curl)), figure("%.2fx", curl / ours), "at least 0.9x");
}

void audit_row() {
    peers::ScriptedHttpPeer peer(
        peers::answering([](const peers::RecordedRequest&) { return peers::http_answer(201, "{}"); }),
        peers::TlsIdentity{peers::tls_data("localhost.pem"), peers::tls_data("server.key")});
    net::PeerConfig config = direct();
    config.trusted_certificates = peers::tls_data("ca.pem");
    // One transport serves all 100 posts, which is what lets them share a connection; a new one
    // for each post would defeat the row's purpose.
    const net::PeerTransport https = net::transport_over(net::build_peer_client(std::move(config)));

    // The domain's fixed host is this peer; everything else of the request goes as signed.
    const std::string domain = "https://" + std::string(settings::audit_host);
    const std::string here = "https://localhost:" + std::to_string(peer.port());
    integrations::audit::AuditLogClient client;
    client.transport = [&](net::PeerRequest request, std::stop_token stop) {
        if (request.url.starts_with(domain)) {
            // Only the scheme and host are replaced; the path and query after them stay as they
            // were. The peer answers 201 to every request without looking at it.
            request.url = here + request.url.substr(domain.size());
        }
        return https(std::move(request), std::move(stop));
    };
    client.clock = [] { return 1715000000000.0; };
    client.id_generator = integrations::audit::new_document_id;
    client.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    const Json data = {
        {"OrgID", "A1"}, {"Username", "dr.who"}, {"UserID", ""},    {"NHSNumber", "9434765919"},
        {"ItemID", "i"}, {"Action", "login"},    {"Error", nullptr}};
    const Json credentials = {
        {"accessKeyId", "AKID"}, {"secretAccessKey", "secret"}, {"sessionToken", "tok"}};
    // The first post's connection and TLS handshake are inside the timing, spread over 100 posts:
    // a handshake of 20 ms adds 0.2 ms to the mean.
    const auto start = bench::Clock::now();
    for (int i = 0; i < 100; ++i) {
        const auto result =
            integrations::audit::post_audit_log(client, {{"postAuditLog", data, credentials}}, {});
        // This 200 is the code of the channel's own answer, not the peer's HTTP status, which is
        // 201.
        if (!result.is_value() || result.json()["code"] != 200) {
            std::fprintf(stderr, "bench: audit post failed: %s\n",
                         result.is_value() ? result.json().dump().c_str() : result.error_text().c_str());
            std::exit(1);
        }
    }
    const double each = std::chrono::duration<double>(bench::Clock::now() - start).count() / 100;
    bench::row("audit 100 posts over TLS", figure("%d connections", peer.connections()),
               figure("%.2f ms a post", each * 1e3), "-", "one connection");
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before any row is printed, so that the child process started by reply_memory_row
    // outputs its number and nothing else.
    if (argc == 3 && std::string(argv[1]) == "memory") {
        return measure_reply_memory(std::stoul(argv[2]));
    }
    systmone_rows();
    reply_memory_row(argv[0]);
    download_row();
    audit_row();
    return 0;
}
