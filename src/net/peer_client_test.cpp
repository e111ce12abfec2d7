#include "net/peer_client.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "os/emulation.h"
#include "peers/scripted_http_peer.h"

namespace zorvi::net {
namespace {

using namespace std::chrono_literals;
using peers::http_answer;
using peers::RecordedRequest;
using peers::ScriptedHttpPeer;

EnvironmentLookup no_environment() {
    return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
}

PeerClient client_with(PeerConfig config = {}) {
    config.environment = config.environment ? config.environment : no_environment();
    if (!config.trusted_certificates) {
        config.trusted_certificates = peers::tls_data("ca.pem");
    }
    return build_peer_client(std::move(config));
}

peers::TlsIdentity identity(std::string_view certificate) {
    return {peers::tls_data(certificate), peers::tls_data("server.key")};
}

// Records every request the peer receives and answers each with `answer`.
struct RecordingPeer {
    explicit RecordingPeer(std::function<std::string(const RecordedRequest&)> answer = {},
                           std::optional<peers::TlsIdentity> tls = std::nullopt)
        : peer(peers::answering([this, answer = std::move(answer)](const RecordedRequest& request) {
                   {
                       std::lock_guard lock(mutex);
                       requests.push_back(request);
                   }
                   return answer ? answer(request) : http_answer(200, "ok");
               }),
               std::move(tls)) {}

    RecordedRequest last() {
        std::lock_guard lock(mutex);
        return requests.back();
    }

    std::mutex mutex;
    std::vector<RecordedRequest> requests;
    ScriptedHttpPeer peer;
};

std::string error_kind(const PeerResult& result) {
    if (result) {
        return "success";
    }
    const PeerError& error = result.error();
    if (std::holds_alternative<PeerTimeout>(error)) {
        return "Timeout";
    }
    if (const auto* transport = std::get_if<PeerTransportError>(&error)) {
        return transport->code;
    }
    if (const auto* other = std::get_if<PeerOtherError>(&error)) {
        return "Other: " + other->message;
    }
    return "Status " + std::to_string(std::get<PeerStatusError>(error).response.status);
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::shared_ptr<const Bytes> body_of(std::size_t size) {
    auto bytes = std::make_shared<Bytes>(size);
    for (std::size_t i = 0; i < size; ++i) {
        (*bytes)[i] = static_cast<std::uint8_t>('a' + i % 26);
    }
    return bytes;
}

TEST(PeerClient, TimeoutDefaultsToSixtySeconds) {
    EXPECT_EQ(client_with().timeout(), 60s);
    PeerConfig config;
    config.timeout = 300s;
    EXPECT_EQ(client_with(std::move(config)).timeout(), 300s);
}

TEST(PeerClient, SendsOnlyTheHeadersItIsGiven) {
    RecordingPeer recording;
    PeerRequest request = new_peer_request("PUT", recording.peer.url("/doc"));
    request = request_header(std::move(request), "x-api-key", "");
    request.body = body_of(2 << 20);  // large enough for an engine to ask for 100-continue
    ASSERT_TRUE(peer_request(client_with(), std::move(request)));
    const auto seen = recording.last();
    EXPECT_EQ(seen.header("accept"), "*/*");
    EXPECT_EQ(seen.header("x-api-key"), "");
    EXPECT_EQ(seen.body.size(), std::size_t{2} << 20);
    for (const char* absent : {"user-agent", "expect", "accept-encoding", "cookie", "transfer-encoding"}) {
        EXPECT_FALSE(seen.header(absent)) << absent;
    }
}

TEST(PeerClient, DefaultHeadersAreCheckedMergedAndOverridden) {
    RecordingPeer recording;
    PeerConfig config;
    config.default_headers = {{"Accept", "application/json"}, {"Bad Name", "x"},
                              {"X-Bad", "a\r\nInjected: 1"},  {"X-Twice", "first"},
                              {"X-Twice", "second"},          {"X-Default", "d"}};
    const auto client = client_with(std::move(config));
    ASSERT_TRUE(peer_request(client, new_peer_request("GET", recording.peer.url())));
    auto seen = recording.last();
    EXPECT_EQ(seen.header("accept"), "application/json");
    EXPECT_EQ(seen.count("accept"), 1u);
    EXPECT_EQ(seen.header("x-twice"), "second");
    EXPECT_EQ(seen.count("x-twice"), 1u);
    EXPECT_FALSE(seen.header("x-bad"));
    EXPECT_FALSE(seen.header("injected"));

    ASSERT_TRUE(peer_request(
        client, request_header(new_peer_request("GET", recording.peer.url()), "x-default", "mine")));
    seen = recording.last();
    EXPECT_EQ(seen.header("x-default"), "mine");
    EXPECT_EQ(seen.count("x-default"), 1u);
}

TEST(PeerClient, RefusesLineBreaksAndBadUrlsBeforeSending) {
    RecordingPeer recording;
    const auto client = client_with();
    struct Case {
        PeerRequest request;
        std::string kind;
    };
    const std::string url = recording.peer.url();
    Case cases[] = {
        {request_header(new_peer_request("GET", url), "X-A", "1\r\nX-Injected: 2"), "Other: builder error"},
        {request_header(new_peer_request("GET", url), "X-A", "1\n"), "Other: builder error"},
        {request_header(new_peer_request("GET", url), "Bad Name", "1"), "Other: builder error"},
        {new_peer_request("GET", "relative/path"), "Other: builder error"},
        {new_peer_request("GET", "ftp://127.0.0.1/x"), "Other: builder error for url (ftp://127.0.0.1/x)"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(error_kind(peer_request(client, std::move(c.request))), c.kind);
    }
    EXPECT_EQ(recording.peer.connections(), 0);
}

TEST(PeerClient, AddsContentLengthOnceAndSendsTheBodyWhole) {
    RecordingPeer recording;
    const auto client = client_with();
    PeerRequest request = new_peer_request("POST", recording.peer.url());
    request.body = body_of(200000);
    ASSERT_TRUE(peer_request(client, request));
    auto seen = recording.last();
    EXPECT_EQ(seen.header("content-length"), "200000");
    EXPECT_EQ(seen.body, text_of(*request.body));
    EXPECT_FALSE(seen.header("content-type"));

    request.headers = {{"Content-Length", "200000"}};
    ASSERT_TRUE(peer_request(client, request));
    EXPECT_EQ(recording.last().count("content-length"), 1u);

    PeerRequest empty = new_peer_request("PUT", recording.peer.url());
    empty.body = std::make_shared<const Bytes>();
    ASSERT_TRUE(peer_request(client, std::move(empty)));
    EXPECT_EQ(recording.last().header("content-length"), "0");
}

TEST(PeerClient, AnswersBecomeResultsWithOneHeaderPerName) {
    RecordingPeer recording([](const RecordedRequest& request) {
        if (request.target == "/missing") {
            return http_answer(404, "nope", {{"X-A", "1"}, {"x-a", "2"}});
        }
        if (request.target == "/empty") {
            return http_answer(204, "", {{"Content-Length", "0"}});
        }
        if (request.target == "/cached") {
            return http_answer(304, "", {{"Content-Length", "0"}});
        }
        return http_answer(200, "body", {{"X-Odd", "caf\xC3\xA9"}, {"X-Tab", "a\tb"}});
    });
    const auto client = client_with();
    auto result = peer_request(client, new_peer_request("GET", recording.peer.url("/missing")));
    ASSERT_EQ(error_kind(result), "Status 404");
    const PeerResponse& missing = std::get<PeerStatusError>(result.error()).response;
    EXPECT_EQ(text_of(missing.body), "nope");
    EXPECT_EQ(missing.headers.count("X-A"), 0u);
    for (const char* name : {"X-A", "x-a", "X-a"}) {
        EXPECT_EQ(response_header(missing.headers, name), "2") << name;
    }
    result = peer_request(client, new_peer_request("GET", recording.peer.url("/empty")));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 204);
    EXPECT_TRUE(result->body.empty());
    EXPECT_EQ(error_kind(peer_request(client, new_peer_request("GET", recording.peer.url("/cached")))),
              "Status 304");

    result = peer_request(client, new_peer_request("GET", recording.peer.url("/")));
    ASSERT_TRUE(result);
    EXPECT_EQ(response_header(result->headers, "x-odd"), "");
    EXPECT_EQ(response_header(result->headers, "x-tab"), "a\tb");
}

// Redirects /hop/N to /hop/N-1 until /hop/0, which answers.
std::string chain_answer(const RecordedRequest& request) {
    if (request.target.starts_with("/hop/")) {
        const int n = std::stoi(request.target.substr(5));
        if (n == 0) {
            return http_answer(200, "arrived");
        }
        return http_answer(302, "", {{"Location", "/hop/" + std::to_string(n - 1)}});
    }
    if (request.target == "/see-other") {
        return http_answer(303, "", {{"Location", "/landing"}});
    }
    if (request.target == "/temporary") {
        return http_answer(307, "", {{"Location", "/landing"}});
    }
    if (request.target == "/no-location") {
        return http_answer(302, "final");
    }
    return http_answer(200, request.method + " " + std::to_string(request.body.size()));
}

TEST(PeerClient, FollowsTenRedirectsAndFailsOnTheEleventh) {
    RecordingPeer recording(chain_answer);
    const auto client = client_with();
    const auto ten = peer_request(client, new_peer_request("GET", recording.peer.url("/hop/10")));
    ASSERT_TRUE(ten) << error_kind(ten);
    EXPECT_EQ(text_of(ten->body), "arrived");
    EXPECT_EQ(recording.last().header("referer"), recording.peer.url("/hop/1"));
    const auto eleven = peer_request(client, new_peer_request("GET", recording.peer.url("/hop/11")));
    EXPECT_EQ(error_kind(eleven),
              "Other: error following redirect for url (" + recording.peer.url("/hop/1") + ")");
}

TEST(PeerClient, RedirectsOfRequestsWithABody) {
    RecordingPeer recording(chain_answer);
    const auto client = client_with();
    PeerRequest put = new_peer_request("PUT", recording.peer.url("/see-other"));
    put.body = body_of(10);
    put.headers = {{"Content-Type", "application/json"}};
    auto result = peer_request(client, put);
    ASSERT_TRUE(result);
    EXPECT_EQ(text_of(result->body), "GET 0");
    EXPECT_FALSE(recording.last().header("content-type"));

    PeerRequest post = new_peer_request("POST", recording.peer.url("/temporary"));
    post.body = body_of(10);
    EXPECT_EQ(error_kind(peer_request(client, post)), "Status 307");

    put.follow_redirects = false;
    EXPECT_EQ(error_kind(peer_request(client, put)), "Status 303");
    EXPECT_EQ(recording.last().target, "/see-other");

    EXPECT_EQ(error_kind(peer_request(client, new_peer_request("GET", recording.peer.url("/no-location")))),
              "Status 302");
}

TEST(PeerClient, UserInformationBecomesBasicAuthorization) {
    RecordingPeer recording;
    const std::string url = "http://us%20er:p%40ss@127.0.0.1:" + std::to_string(recording.peer.port()) + "/";
    ASSERT_TRUE(peer_request(client_with(), new_peer_request("GET", url)));
    EXPECT_EQ(recording.last().header("authorization"), "Basic dXMgZXI6cEBzcw==");  // "us er:p@ss"
}

TEST(PeerClient, SilenceTimesOutButSteadyTrickleDoesNot) {
    ScriptedHttpPeer silent([](peers::PeerConnection& connection) {
        connection.read_request();
        connection.pause(10s);
    });
    ScriptedHttpPeer trickle([](peers::PeerConnection& connection) {
        connection.read_request();
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
        for (int i = 0; i < 8; ++i) {
            connection.pause(100ms);
            connection.write("x");
        }
    });
    ScriptedHttpPeer cut_head([](peers::PeerConnection& connection) {
        connection.read_request();
        connection.write("HTTP/1.1 200 OK\r\nContent-Le");
        connection.pause(10s);
    });
    const auto client = client_with();
    struct Case {
        std::string url;
        std::chrono::nanoseconds timeout;
        std::string kind;
    };
    const Case cases[] = {
        {silent.url(), 300ms, "Timeout"},
        {cut_head.url(), 300ms, "Timeout"},
        {trickle.url(), 400ms, "success"},  // 800 ms in all, never 400 ms without a byte
    };
    for (const auto& c : cases) {
        PeerRequest request = new_peer_request("GET", c.url);
        request.timeout = c.timeout;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(error_kind(peer_request(client, std::move(request))), c.kind) << c.url;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
}

TEST(PeerClient, BrokenPeersGiveTheirErrorKinds) {
    ScriptedHttpPeer reset_before_head([](peers::PeerConnection& connection) {
        connection.read_request();
        connection.reset();
    });
    ScriptedHttpPeer cut_body([](peers::PeerConnection& connection) {
        connection.read_request();
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
        connection.close();
    });
    ScriptedHttpPeer oversized(
        peers::answering([](const RecordedRequest&) { return http_answer(200, std::string(5000, 'x')); }));
    std::uint16_t closed_port = 0;
    {
        ScriptedHttpPeer gone([](peers::PeerConnection&) {});
        closed_port = gone.port();
    }
    PeerConfig config;
    config.max_body_bytes = 4096;
    const auto client = client_with(std::move(config));
    struct Case {
        std::string url;
        std::string kind;
    };
    const Case cases[] = {
        {reset_before_head.url(), "Other: error sending request for url (" + reset_before_head.url() + ")"},
        {cut_body.url(), "Other: error decoding response body"},
        {oversized.url(), "Other: error decoding response body"},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "ECONNREFUSED"},
        {"http://name.invalid/", "ENOTFOUND"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_kind(peer_request(client, new_peer_request("GET", c.url))), c.kind) << c.url;
    }
}

TEST(PeerClient, CertificatesAreCheckedUnlessTheClientAcceptsAny) {
    struct Case {
        const char* certificate;
        std::string secure;
        std::string insecure;
    };
    const Case cases[] = {
        {"localhost.pem", "success", "success"},
        {"self_signed.pem", "UNABLE_TO_GET_ISSUER_CERT_LOCALLY", "success"},
        {"expired.pem", "CERT_HAS_EXPIRED", "success"},
        {"wrong_name.pem", "ERR_TLS_CERT_ALTNAME_INVALID", "success"},
    };
    // Schannel under Wine accepts every certificate: there only the accepted ones can be checked.
    const bool refusals_hold = !os::running_under_wine();
    for (const auto& c : cases) {
        RecordingPeer recording({}, identity(c.certificate));
        // The clients end before the peer, so that their kept connections close and its threads finish:
        // stopping the peer does not wake a read that Windows has in progress.
        const auto secure = client_with();
        PeerConfig config;
        config.accept_invalid_certs = true;
        const auto insecure = client_with(std::move(config));
        const std::string url = "https://localhost:" + std::to_string(recording.peer.port()) + "/";
        if (refusals_hold || c.secure == "success") {
            EXPECT_EQ(error_kind(peer_request(secure, new_peer_request("GET", url))), c.secure)
                << c.certificate;
        }
        EXPECT_EQ(error_kind(peer_request(insecure, new_peer_request("GET", url))), c.insecure)
            << c.certificate;
    }
    if (!refusals_hold) {
        GTEST_SKIP() << "Schannel under Wine accepts any certificate: refusals are checked on Linux";
    }
}

TEST(PeerClient, ReusesOneTlsConnectionForSequentialRequests) {
    RecordingPeer recording({}, identity("localhost.pem"));
    const auto client = client_with();
    const std::string url = "https://localhost:" + std::to_string(recording.peer.port()) + "/";
    for (int i = 0; i < 100; ++i) {
        PeerRequest request = new_peer_request("PUT", url);
        request.body = body_of(300);
        ASSERT_TRUE(peer_request(client, std::move(request))) << i;
    }
    EXPECT_EQ(recording.peer.connections(), 1);
}

TEST(PeerClient, SixtyFourRequestsHeldOpenAtOnce) {
    constexpr int calls = 64;
    std::atomic<int> waiting{0};
    ScriptedHttpPeer peer([&](peers::PeerConnection& connection) {
        if (!connection.read_request()) {
            return;
        }
        ++waiting;
        // Nobody is answered until every call is in flight: one blocked call would hold up the rest.
        for (int i = 0; i < 200 && waiting < calls; ++i) {
            connection.pause(25ms);
        }
        connection.write(http_answer(200, std::to_string(waiting.load())));
    });
    const auto client = client_with();
    std::vector<std::future<PeerResult>> results;
    results.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        results.push_back(std::async(
            std::launch::async, [&] { return peer_request(client, new_peer_request("GET", peer.url())); }));
    }
    for (auto& result : results) {
        const auto answer = result.get();
        ASSERT_TRUE(answer);
        EXPECT_EQ(text_of(answer->body), std::to_string(calls));
    }
}

TEST(PeerClient, StopEndsAWaitingRequest) {
    ScriptedHttpPeer silent([](peers::PeerConnection& connection) {
        connection.read_request();
        connection.pause(10s);
    });
    const auto client = client_with();
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] {
        return peer_request(client, new_peer_request("GET", silent.url()), stop.get_token());
    });
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
    EXPECT_EQ(error_kind(result.get()), "Other: request cancelled");
}

TEST(PeerClient, ProxyCarriesRequestsExceptThoseItIsBypassedFor) {
    RecordingPeer proxy(
        [](const RecordedRequest& request) { return http_answer(200, "via proxy " + request.target); });
    RecordingPeer direct([](const RecordedRequest&) { return http_answer(200, "direct"); });
    PeerConfig config;
    config.environment = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "HTTP_PROXY") {
            return proxy.peer.url("");
        }
        if (name == "NO_PROXY") {
            return "localhost";
        }
        return std::nullopt;
    };
    const auto client = client_with(std::move(config));
    auto result = peer_request(client, new_peer_request("GET", "http://target.example/x?y=1"));
    ASSERT_TRUE(result) << error_kind(result);
    EXPECT_EQ(text_of(result->body), "via proxy http://target.example/x?y=1");
    result = peer_request(
        client, new_peer_request("GET", "http://localhost:" + std::to_string(direct.peer.port()) + "/"));
    ASSERT_TRUE(result) << error_kind(result);
    EXPECT_EQ(text_of(result->body), "direct");
}

}  // namespace
}  // namespace zorvi::net
