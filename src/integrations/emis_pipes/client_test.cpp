#include "integrations/emis_pipes/client.h"

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "integrations/emis_pipes/messages.h"
#include "peers/emis_pipe_peer.h"

namespace zorvi::emis_pipes {
namespace {

using namespace std::chrono_literals;
using peers::EmisPipePeer;

constexpr std::string_view patient_a = "9434765919";
constexpr std::string_view patient_b = "9434765870";

// A client against the simulated EMIS, with short time limits and every log line and event kept.
class PipeClientTest : public ::testing::Test {
  protected:
    void SetUp() override { start(ClientSettings{}); }
    void TearDown() override {
        if (loop_.joinable()) {
            loop_.request_stop();
            loop_.join();
        }
        client_->shutdown();
        for (const auto& line : log_lines()) {
            EXPECT_EQ(line.find(patient_a), std::string::npos) << line;
            EXPECT_EQ(line.find(patient_b), std::string::npos) << line;
        }
    }

    void start(ClientSettings settings, std::shared_ptr<PipeTransport> transport = system_pipe_transport()) {
        if (client_)
            client_->shutdown();
        settings.pipe_name = peer_.pipe_name();
        settings.request_timeout = 400ms;
        settings.unfinished_message_limit = 300ms;
        settings.reconnect_delay = 50ms;
        settings.max_retry_delay = 100ms;
        client_ = TransactionImClient::create(settings, std::move(transport), recording_logger());
        client_->add_listener([record = record_](const PipeEvent& event) {
            std::lock_guard lock(record->mutex);
            record->events.push_back(event);
        });
    }

    void run_connection_task() {
        loop_ = std::jthread([client = client_](std::stop_token stop) { client->reconnect_loop(stop); });
    }

    std::vector<std::string> log_lines() {
        std::lock_guard lock(record_->mutex);
        return record_->lines;
    }
    std::size_t count_logged(std::string_view text) {
        std::size_t count = 0;
        for (const auto& line : log_lines())
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    bool logged(std::string_view text) { return count_logged(text) > 0; }
    std::vector<PipeEvent> events() {
        std::lock_guard lock(record_->mutex);
        return record_->events;
    }
    // The patient of the last patientContextChanged event, as text.
    std::string last_patient() {
        std::string patient;
        for (const auto& event : events()) {
            if (event.kind != PipeEvent::Kind::patient_context_changed)
                continue;
            const Json& id = event.payload["patientId"];
            patient = id.is_string() ? id.get<std::string>() : json::write(id);
        }
        return patient;
    }
    Result<void, PipeError> swap(std::string_view patient) {
        const Json value = std::string(patient);
        return client_->request_patient_swap(&value, {});
    }

    EmisPipePeer peer_{peers::test_pipe_name("client")};
    std::shared_ptr<TransactionImClient> client_;
    std::jthread loop_;
    // What the client logged and told its listeners. A reader thread of the client may still log as a test
    // ends, so the record outlives the fixture for as long as a logger holds it.
    struct Record {
        std::mutex mutex;
        std::vector<std::string> lines;
        std::vector<PipeEvent> events;
        // A line that the logger takes this long to write, as a slow disk would; set before the client
        // starts.
        std::string stall_on;
        std::chrono::milliseconds stall{0};
    };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();

    Logger recording_logger() {
        return [record = record_](LogLevel level, std::string_view line) {
            if (!record->stall_on.empty() && line.find(record->stall_on) != std::string_view::npos)
                std::this_thread::sleep_for(record->stall);
            std::lock_guard lock(record->mutex);
            record->lines.push_back(std::to_string(static_cast<int>(level)) + " " + std::string(line));
        };
    }
};

TEST_F(PipeClientTest, SubscribesWithARealKeyExchangeAndFollowsPushesAndSwaps) {
    EXPECT_FALSE(swap(patient_a).has_value());
    ASSERT_TRUE(client_->ensure_connected({}));
    EXPECT_TRUE(client_->is_subscribed());
    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].type, "GetPublicKey");
    EXPECT_EQ(requests[1].type, "Subscribe");
    EXPECT_EQ(requests[1].inner_document, subscription_document());
    EXPECT_TRUE(logged("Set subscriber identifier: subscriber-1"));

    ASSERT_TRUE(peer_.push_patient(std::string(patient_a)));
    ASSERT_TRUE(peer_.wait_for([&] { return events().size() == 2; }));
    EXPECT_EQ(events()[0].kind, PipeEvent::Kind::name_pipe_message);
    EXPECT_EQ(events()[1].payload["source"], "serverPushSwapRequest");
    EXPECT_EQ(last_patient(), patient_a);

    ASSERT_TRUE(swap(patient_b).has_value());
    EXPECT_EQ(peer_.current_patient(), patient_b);
    EXPECT_EQ(peer_.requests().back().inner_document, swap_document(patient_b));
    EXPECT_EQ(events().back().payload, (Json{{"patientId", patient_b}, {"source", "clientSwap"}}));

    const Json number = 42;
    ASSERT_TRUE(client_->request_patient_swap(&number, {}).has_value());
    EXPECT_EQ(events().back().payload["patientId"], 42);
    EXPECT_EQ(peer_.current_patient(), "42");

    ASSERT_TRUE(client_->send_unsubscribe({}).has_value());
    EXPECT_EQ(peer_.count("Unsubscribe"), 1U);
}

TEST_F(PipeClientTest, ARefusedSubscriptionLeavesTheClientUnsubscribed) {
    peer_.set_subscribe_code("-3");
    EXPECT_FALSE(client_->ensure_connected({}));
    EXPECT_FALSE(client_->is_subscribed());
    EXPECT_TRUE(logged("Subscribe request failed: Subscribe failed: -3"));
    EXPECT_TRUE(logged("[TransactionIMClient] Named-pipe startup failed: Subscribe failed: -3"));
    EXPECT_EQ(swap(patient_a).error().message, "Client is not subscribed.");
}

TEST_F(PipeClientTest, AnEmptySubscriberIdentifierNamesNoSubscriber) {
    peer_.set_empty_subscriber(true);
    // A loaded machine can make an attempt fail for another reason first; the subscription's own failure is
    // the one that counts.
    ASSERT_TRUE(peer_.wait_for([&] {
        return !client_->ensure_connected({}) &&
               logged("Failed to obtain subscriber identifier despite successful response");
    }));
    EXPECT_FALSE(logged("Set subscriber identifier"));
    EXPECT_FALSE(client_->is_subscribed());
    EXPECT_EQ(swap(patient_a).error().message, "Client is not subscribed.");
    EXPECT_EQ(peer_.count("SwapPatient"), 0U);
}

// The reader answers a request on its own thread; a slow listener or log must not let the deadline pass
// over an answer that has already taken effect.
TEST_F(PipeClientTest, AReplyBeingHandledAtTheDeadlineIsTheAnswer) {
    record_->stall_on = "Set subscriber identifier";
    record_->stall = 600ms;
    start(ClientSettings{});
    ASSERT_TRUE(client_->ensure_connected({}));
    EXPECT_FALSE(logged("startup failed"));
    EXPECT_TRUE(client_->is_subscribed());

    client_->add_listener([](const PipeEvent& event) {
        if (event.payload.value("source", "") == "clientSwap")
            std::this_thread::sleep_for(600ms);
    });
    const auto swapped = swap(patient_a);
    ASSERT_TRUE(swapped.has_value()) << swapped.error().message;
    EXPECT_EQ(last_patient(), patient_a);
}

TEST_F(PipeClientTest, ARestartedEmisMustNameANewSubscriber) {
    ASSERT_TRUE(client_->ensure_connected({}));
    peer_.set_empty_subscriber(true);
    peer_.restart();
    ASSERT_TRUE(peer_.wait_for([&] { return logged("Pipe connection closed."); }));
    ASSERT_TRUE(peer_.wait_for([&] {
        return !client_->ensure_connected({}) &&
               logged("Failed to obtain subscriber identifier despite successful response");
    }));
    EXPECT_FALSE(client_->is_subscribed());
    EXPECT_EQ(swap(patient_a).error().message, "Client is not subscribed.");
    EXPECT_EQ(peer_.count("SwapPatient"), 0U);
}

TEST_F(PipeClientTest, AWithheldReplyTimesOutAndALateOneIsNoSwap) {
    ASSERT_TRUE(client_->ensure_connected({}));
    peer_.withhold_replies("SwapPatient", true);
    EXPECT_EQ(swap(patient_a).error().message, "Request timed out after 400ms");
    EXPECT_EQ(last_patient(), "");
    // The timed-out swap's success comes late, while EMIS is about to refuse the next swap: it answers
    // neither, and the refusal is the next swap's answer.
    peer_.set_swap_code("-1");
    std::jthread late([&] {
        if (peer_.wait_for([&] { return peer_.count("SwapPatient") == 2; }))
            peer_.deliver_withheld();
    });
    const auto refused = swap(patient_b);
    late.join();
    ASSERT_FALSE(refused.has_value()) << "the late reply answered the next swap";
    EXPECT_EQ(refused.error().message, "SwapPatient failed: -1 - Request refused");
    EXPECT_EQ(last_patient(), "");
    // EMIS's own push after the timed-out requests names no pending request and still moves the page.
    peer_.withhold_replies("SwapPatient", false);
    ASSERT_TRUE(peer_.push_patient(std::string(patient_b)));
    ASSERT_TRUE(peer_.wait_for([&] { return last_patient() == patient_b; }));
}

TEST_F(PipeClientTest, WithoutEmisTheAttemptFailsQuietly) {
    client_->shutdown();
    client_ = TransactionImClient::create(
        ClientSettings{peers::test_pipe_name("absent"), 400ms, 300ms, std::size_t{16} << 20, 50ms, 100ms},
        system_pipe_transport(), recording_logger());
    EXPECT_FALSE(client_->ensure_connected({}));
    EXPECT_FALSE(logged("startup failed"));
    EXPECT_TRUE(logged("Connecting to named pipe: "));
}

TEST_F(PipeClientTest, ReconnectsToARestartedEmisWithItsNewKey) {
    run_connection_task();
    ASSERT_TRUE(peer_.wait_for([&] { return client_->is_subscribed(); }));
    peer_.restart();
    // A loaded machine may let a handshake step time out and start it again; what matters is that the
    // key is asked for anew, which the push below, sealed with the new key, proves.
    ASSERT_TRUE(peer_.wait_for([&] { return peer_.count("Subscribe") >= 2 && client_->is_subscribed(); }));
    EXPECT_GE(peer_.count("GetPublicKey"), 2U);
    EXPECT_TRUE(logged("Pipe connection closed."));
    ASSERT_TRUE(peer_.push_patient(std::string(patient_a)));
    ASSERT_TRUE(peer_.wait_for([&] { return last_patient() == patient_a; }));
    ASSERT_TRUE(swap(patient_b).has_value());
}

TEST_F(PipeClientTest, AnUnfinishedMessageIsDroppedAfterItsQuietLimit) {
    ASSERT_TRUE(client_->ensure_connected({}));
    ASSERT_TRUE(peer_.write_raw("<TransactionIMBaseResponse><EventCode>"));
    ASSERT_TRUE(
        peer_.wait_for([&] { return logged("Failed to parse XML response: Error: Unclosed root tag"); }));
    // The reader fails the pending request just after it logs the fault; once it has parsed a later
    // message, that is done, and the swap below is not the request that the fault fails.
    const std::size_t parsed = count_logged("Processed response:");
    ASSERT_TRUE(peer_.write_raw(
        "<TransactionIMBaseResponse><EventCode>Notice</EventCode></TransactionIMBaseResponse>"));
    ASSERT_TRUE(peer_.wait_for([&] { return count_logged("Processed response:") > parsed; }));
    ASSERT_TRUE(swap(patient_a).has_value());
    EXPECT_TRUE(client_->is_subscribed());
}

// The system's streams, of which the first holds its closing until the next stream is about to send.
class HeldCloseTransport final : public PipeTransport {
  public:
    Result<std::shared_ptr<PipeStream>, PipeError> connect(std::string_view pipe_name,
                                                           std::stop_token stop) override {
        auto inner = system_->connect(pipe_name, stop);
        if (!inner)
            return fail(inner.error());
        std::lock_guard lock(gate_->mutex);
        return std::shared_ptr<PipeStream>(
            std::make_shared<Stream>(std::move(*inner), gate_, gate_->streams++));
    }

    // Whether the first stream is closing now.
    bool closing() {
        std::lock_guard lock(gate_->mutex);
        return gate_->closing;
    }

  private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int streams = 0;
        bool closing = false;
        bool sending = false;
        bool closed = false;
    };
    class Stream final : public PipeStream {
      public:
        Stream(std::shared_ptr<PipeStream> inner, std::shared_ptr<Gate> gate, int index)
            : inner_(std::move(inner)), gate_(std::move(gate)), index_(index) {}
        Result<PipeRead, PipeFailure> read(std::span<std::uint8_t> buffer,
                                           std::chrono::milliseconds limit) override {
            return inner_->read(buffer, limit);
        }
        // The next stream's first write lets the first stream's closing go on and waits until it has.
        Result<void, PipeFailure> write(std::span<const std::uint8_t> bytes,
                                        std::chrono::milliseconds limit) override {
            if (index_ == 1) {
                std::unique_lock lock(gate_->mutex);
                gate_->sending = true;
                gate_->changed.notify_all();
                gate_->changed.wait_for(lock, 2s, [&] { return gate_->closed; });
            }
            return inner_->write(bytes, limit);
        }
        void close() override {
            if (index_ == 0) {
                std::unique_lock lock(gate_->mutex);
                gate_->closing = true;
                gate_->changed.wait_for(lock, 2s, [&] { return gate_->sending; });
            }
            inner_->close();
            if (index_ == 0) {
                std::lock_guard lock(gate_->mutex);
                gate_->closed = true;
                gate_->changed.notify_all();
            }
        }

      private:
        std::shared_ptr<PipeStream> inner_;
        std::shared_ptr<Gate> gate_;
        int index_;
    };

    std::shared_ptr<PipeTransport> system_ = system_pipe_transport();
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(PipeClientTest, AnEndedConnectionDoesNotFailTheRequestOfTheNextOne) {
    auto transport = std::make_shared<HeldCloseTransport>();
    start(ClientSettings{}, transport);
    ASSERT_TRUE(client_->ensure_connected({}));
    // The first connection ends on another thread and is still closing when the next one asks for the key.
    std::jthread ending([client = client_] { client->handle_disconnect(); });
    ASSERT_TRUE(peer_.wait_for([&] { return transport->closing(); }));
    ASSERT_TRUE(client_->ensure_connected({}));
    ending.join();
    EXPECT_TRUE(logged("Disconnected from named pipe."));
    ASSERT_TRUE(swap(patient_a).has_value());
    EXPECT_EQ(peer_.current_patient(), patient_a);
}

TEST_F(PipeClientTest, AnUnfinishedMessageBeyondTheLimitEndsTheConnection) {
    ClientSettings settings;
    settings.max_message_bytes = 4096;
    start(settings);
    ASSERT_TRUE(client_->ensure_connected({}));
    ASSERT_TRUE(peer_.write_raw("<TransactionIMBaseResponse><EventCode>" + std::string(8192, 'x')));
    ASSERT_TRUE(peer_.wait_for([&] { return logged("Disconnected from named pipe."); }));
    EXPECT_TRUE(logged("Pipe runtime error: A message on the pipe exceeds 16 MiB."));
    EXPECT_FALSE(client_->is_subscribed());
    // A new connection starts with an empty buffer.
    ASSERT_TRUE(client_->ensure_connected({}));
    ASSERT_TRUE(swap(patient_a).has_value());
}

// EMIS's answers cut at arbitrary bytes and run together, pushes between swaps: the page's last patient is
// always EMIS's last patient.
TEST_F(PipeClientTest, TheLastPatientIsEmisLastPatientHoweverTheStreamIsCut) {
    std::mt19937 random(20240501);
    peer_.set_write_splitter([seed = std::make_shared<std::mt19937>(99)](std::size_t size) {
        std::vector<std::size_t> pieces;
        for (std::size_t at = 0; at < size;) {
            const std::size_t piece = std::uniform_int_distribution<std::size_t>(1, 40)(*seed);
            pieces.push_back(piece);
            at += piece;
        }
        return pieces;
    });
    ASSERT_TRUE(client_->ensure_connected({}));
    for (int round = 0; round < 30; ++round) {
        const std::string patient = std::to_string(9000000000ULL + random() % 999999999ULL);
        if (random() % 2) {
            ASSERT_TRUE(peer_.push_patient(patient));
        } else {
            // EMIS pushes the swapped patient before its reply, after it, or not at all.
            const auto push = random() % 3;
            peer_.set_push_after_swap(push != 0);
            peer_.set_push_before_reply(push == 1);
            ASSERT_TRUE(swap(patient).has_value()) << round;
        }
        if (random() % 3 == 0) {
            ASSERT_TRUE(peer_.wait_for([&] { return last_patient() == peer_.current_patient(); })) << round;
        }
    }
    ASSERT_TRUE(peer_.wait_for([&] { return last_patient() == peer_.current_patient(); }));
    EXPECT_FALSE(logged("Failed to parse"));
}

}  // namespace
}  // namespace zorvi::emis_pipes
