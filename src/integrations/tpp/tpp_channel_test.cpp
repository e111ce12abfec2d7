/*
 * Drives tpp_request against scripted peers on local ports and checks the envelope, the bytes sent
 * and the log lines. A test gives a peer its script, passes the peer's port through settings_for,
 * which also shortens the timeouts, and reads the outcome with envelope_of. RecordingHost takes
 * the place of the desktop and keeps the log lines until they are taken. Several scripts hold the
 * connection open for 10 s, far beyond the usual 300 ms timeout, so that an answer must come from
 * the terminator, the timeout or the size limit and not from a close.
 */
#include "integrations/tpp/tpp_channel.h"

#include <atomic>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "peers/scripted_http_peer.h"

namespace zorvi::integrations::tpp {
namespace {

using namespace std::chrono_literals;
using peers::PeerConnection;
using peers::ScriptedHttpPeer;

constexpr std::string_view end_tag = "</ClientIntegrationResponse>";

// The mutex is needed because the concurrent test logs to one host from many threads.
class RecordingHost final : public DesktopHost {
  public:
    void emit_to_main(std::string_view, const Args&) override {}
    void broadcast(std::string_view, const Args&) override {}
    std::size_t show_dialog(const DialogSpec& spec) override { return spec.cancel_result; }
    std::vector<std::string> window_titles() override { return {}; }
    void log(std::string_view message) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(message);
    }
    // Leaves the list empty, so a loop over cases sees only the lines of the latest call.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }

  private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The timeout is well above the 20 ms pauses of `replying`, yet short enough that the cases meant
// to time out end quickly.
TppSettings settings_for(std::uint16_t port) {
    TppSettings settings;
    settings.port = port;
    settings.timeout = 300ms;
    settings.drain_time = 200ms;
    return settings;
}

std::string request_document(std::string_view function) {
    return "<ClientIntegrationRequest><Function>" + std::string(function) +
           "</Function></ClientIntegrationRequest>";
}

// Reads the request, then plays the reply pieces with a pause before each.
ScriptedHttpPeer::Script replying(std::vector<std::string> pieces, bool close_after = true) {
    return [pieces = std::move(pieces), close_after](PeerConnection& connection) {
        connection.read_some();
        for (const auto& piece : pieces) {
            connection.pause(20ms);
            connection.write(piece);
        }
        // Keeps the connection open past the caller's timeout, so a 200 in such a case proves that
        // the terminator was recognised.
        if (!close_after) {
            connection.pause(10s);
        }
    };
}

// An error text becomes a JSON string, which can never equal an expected envelope object.
Json envelope_of(const HandlerResult& result) {
    return result.is_value() ? result.json() : Json(result.error_text());
}

TEST(TppChannel, OutcomesOfTheExchange) {
    // Ends with the first byte of a two-byte character whose second byte, A9, opens the next
    // piece. Converting each piece on its own would turn both halves into replacement characters.
    const std::string reply = "<ClientIntegrationResponse>caf\xC3";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool close_after;
        int code;
        std::string data;
    };
    // The invalid byte FF must come back as EF BF BD, which is U+FFFD. The literals around "b" are
    // split because a hex escape would otherwise take the b as another digit.
    const Case cases[] = {
        {"terminator split across reads, trailing bytes kept",
         {"<ClientIntegrationResponse>ok</ClientIntegr", "ationResponse>tail"},
         false,
         200,
         "<ClientIntegrationResponse>ok</ClientIntegrationResponse>tail"},
        {"character split across reads",
         {reply, "\xA9" + std::string(end_tag)},
         false,
         200,
         "<ClientIntegrationResponse>caf\xC3\xA9" + std::string(end_tag)},
        {"invalid bytes",
         {"a\xFF"
          "b" +
          std::string(end_tag)},
         false,
         200,
         "a\xEF\xBF\xBD"
         "b" +
             std::string(end_tag)},
        {"closed after text", {"  partial reply  "}, true, 200, "  partial reply  "},
        {"closed after white space", {" \r\n\t "}, true, 502, ""},
        {"closed at once", {}, true, 502, ""},
        {"part then silence", {"<ClientIntegrationResponse>"}, false, 408, ""},
    };
    RecordingHost host;
    for (const auto& c : cases) {
        ScriptedHttpPeer peer(replying(c.pieces, c.close_after));
        const auto result =
            tpp_request(settings_for(peer.port()), &host, Args{{"tppRequest", request_document("Read")}}, {});
        const Json reply_json = envelope_of(result);
        EXPECT_EQ(reply_json["code"], c.code) << c.name;
        EXPECT_EQ(reply_json["data"], c.data) << c.name;
    }
}

TEST(TppChannel, SendsTheDocumentUnchangedAndAnswersAtTheTerminator) {
    std::promise<std::string> received;
    ScriptedHttpPeer peer([&](PeerConnection& connection) {
        std::string got;
        // TCP may deliver the document in parts, so they are joined up to the closing tag. An
        // empty piece ends the loop, so the promise is still set and the test does not hang on its
        // future.
        while (got.find("</ClientIntegrationRequest>") == std::string::npos) {
            const std::string piece = connection.read_some();
            if (piece.empty()) {
                break;
            }
            got += piece;
        }
        received.set_value(got);
        connection.write("<ClientIntegrationResponse/>" + std::string(end_tag));
        connection.pause(10s);  // the caller must not wait for the close
    });
    RecordingHost host;
    const std::string document = request_document("Write") + "é";
    const auto started = std::chrono::steady_clock::now();
    const auto result = tpp_request(settings_for(peer.port()), &host, Args{{"tppRequest", document}}, {});
    // The bound lies below the 300 ms timeout and far below the peer's 10 s pause, so waiting for
    // either would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 250ms);
    EXPECT_EQ(envelope_of(result)["code"], 200);
    EXPECT_EQ(received.get_future().get(), document);
    const auto lines = host.taken();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, as the elapsed time varies.
    EXPECT_TRUE(lines[0].starts_with("[tpp] Write: 200 in ")) << lines[0];
}

TEST(TppChannel, FailuresBeforeAReply) {
    std::uint16_t closed_port = 0;
    {
        // The peer is destroyed at the end of this block, which leaves a port number that was just
        // in use but has no listener.
        ScriptedHttpPeer gone([](PeerConnection&) {});
        closed_port = gone.port();
    }
    RecordingHost host;
    auto result =
        tpp_request(settings_for(closed_port), &host, Args{{"tppRequest", request_document("Read")}}, {});
    EXPECT_EQ(
        envelope_of(result),
        (Json{{"code", 500},
              {"message",
               "Could not connect to SystmOne.<br><br>Please check that it is open and you are logged in."},
              {"data", ""}}));

    // Without a document nothing is sent, and a silent peer times out.
    std::atomic<bool> got_bytes{false};
    ScriptedHttpPeer silent([&](PeerConnection& connection) { got_bytes = !connection.read_some().empty(); });
    // Capturing starts right before the call, so the comparison also fails if the timeout line is
    // written twice.
    testing::internal::CaptureStderr();
    result = tpp_request(settings_for(silent.port()), &host, Args{{"tppRequest"}}, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SystmOne socket timeout\n");
    EXPECT_EQ(envelope_of(result)["code"], 408);
    EXPECT_EQ(envelope_of(result)["message"],
              "SystmOne connection timeout. This can happen when transferring large amounts of data. Please "
              "try again.");
}

// However the 5000 bytes are split into reads, one piece takes the total past 4096. The peer
// neither closes nor sends a terminator, so the 502 can only come from the limit.
TEST(TppChannel, OversizedReplyEndsAsNoReply) {
    ScriptedHttpPeer peer([](PeerConnection& connection) {
        connection.read_some();
        connection.write(std::string(5000, 'x'));
        connection.pause(10s);
    });
    TppSettings settings = settings_for(peer.port());
    settings.max_reply_bytes = 4096;
    RecordingHost host;
    const auto result = tpp_request(settings, &host, Args{{"tppRequest", request_document("Read")}}, {});
    EXPECT_EQ(envelope_of(result)["code"], 502);
}

TEST(TppChannel, ArgumentsAndTheLogLine) {
    // One peer serves all the cases; those with a wrong action or no arguments are answered before
    // any connection is made.
    ScriptedHttpPeer peer(replying({"<r>" + std::string(end_tag)}, false));
    RecordingHost host;
    const auto settings = settings_for(peer.port());
    struct Case {
        Args args;
        std::optional<std::string> line;  // none: no line
    };
    // The first three cases never reach the peer, so their code is 500 or none. C2 85 is U+0085,
    // which counts as white space: it is trimmed, the name becomes GetCurrentSelection and the
    // quick 200 stays unlogged.
    const Case cases[] = {
        {Args{}, "[tpp] unknown: none in "},
        {Args{{"tppRequest ", request_document("Read")}}, "[tpp] Read: 500 in "},
        {Args{{"TPPRequest", request_document(" \t Spaced\n")}}, "[tpp] Spaced: 500 in "},
        {Args{{"tppRequest", request_document("Get-Thing")}}, "[tpp] unknown: 200 in "},
        {Args{{"tppRequest", request_document("Caf\xC3\xA9")}}, "[tpp] unknown: 200 in "},
        // U+FEFF has no White_Space property: it stays, and makes the name unknown.
        {Args{{"tppRequest", request_document("\xEF\xBB\xBFGetCurrentSelection")}}, "[tpp] unknown: 200 in "},
        {Args{{"tppRequest", request_document("\xC2\x85GetCurrentSelection ")}}, std::nullopt},
        {Args{{"tppRequest", request_document("GetCurrentSelection")}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = tpp_request(settings, &host, c.args, {});
        if (c.args.empty()) {
            EXPECT_EQ(result.error_text(), "args is not iterable");
        }
        const auto lines = host.taken();
        if (!c.line) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << *c.line;
        EXPECT_TRUE(lines[0].starts_with(*c.line)) << lines[0];
    }
}

// The peer withholds its replies until 64 requests are waiting, then sends the count it sees. If
// calls waited for one another, the first would be released after 200 pauses of 25 ms, about 5 s,
// with a smaller count.
TEST(TppChannel, SixtyFourCallsHeldOpenAtOnce) {
    constexpr int calls = 64;
    std::atomic<int> waiting{0};
    ScriptedHttpPeer peer([&](PeerConnection& connection) {
        connection.read_some();
        ++waiting;
        for (int i = 0; i < 200 && waiting < calls; ++i) {
            connection.pause(25ms);
        }
        connection.write(std::to_string(waiting.load()) + std::string(end_tag));
        connection.pause(10s);
    });
    TppSettings settings = settings_for(peer.port());
    // Longer than the peer's 5 s of waiting, so calls that block each other show up as a wrong
    // count and not as a 408.
    settings.timeout = 10s;
    RecordingHost host;
    std::vector<std::future<HandlerResult>> results;
    results.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        // The async policy matters: deferred calls would run one by one inside get(). The lambda
        // refers to `settings` and `host`, which are declared before `results`; futures from
        // std::async wait for their call when destroyed, so both outlive the calls.
        results.push_back(std::async(std::launch::async, [&] {
            return tpp_request(settings, &host, Args{{"tppRequest", request_document("Read")}}, {});
        }));
    }
    for (auto& result : results) {
        EXPECT_EQ(envelope_of(result.get())["data"], std::to_string(calls) + std::string(end_tag));
    }
}

}  // namespace
}  // namespace zorvi::integrations::tpp
