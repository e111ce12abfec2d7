// The client of EMIS's TransactionIM pipe. It keeps at most one connection, subscribes on it with a fresh
// session key, sends one request at a time with a reply deadline, and turns the encrypted patient-context
// pushes into events. Which patient the page shows follows from these events, so the messages of one
// connection are handled strictly one after the other by its reader: a reply's effects (the stored
// subscription, the "clientSwap" event) take place before the next message and before any event from the
// reply's own encrypted data.
//
// Threads: every public function may be called from any thread. Requests block their caller until the
// reply, the deadline or the stop token; listeners are called on the reader's thread with no lock held.
// `shutdown` ends every wait of the client.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/task_pool.h"
#include "integrations/emis_pipes/message_framing.h"
#include "integrations/emis_pipes/pipe_error.h"
#include "integrations/emis_pipes/pipe_transport.h"
#include "integrations/emis_pipes/reply.h"
#include "integrations/emis_pipes/session_crypto.h"

namespace zorvi::emis_pipes {

struct ClientSettings {
    std::string pipe_name{default_pipe_name};
    // How long a request waits for its reply, the write included.
    std::chrono::milliseconds request_timeout{10'000};
    // How long an unfinished message may wait for its next byte before it is dropped.
    std::chrono::milliseconds unfinished_message_limit{10'000};
    // An unfinished message beyond this ends the connection: no real message comes near it.
    std::size_t max_message_bytes = std::size_t{16} << 20;
    // The connection task's waits: after a lost connection, and the longest between failed attempts.
    std::chrono::milliseconds reconnect_delay{2'000};
    std::chrono::milliseconds max_retry_delay{5'000};
};

using PipeListener = std::function<void(const PipeEvent&)>;

class TransactionImClient : public std::enable_shared_from_this<TransactionImClient> {
  public:
    [[nodiscard]] static std::shared_ptr<TransactionImClient> create(ClientSettings settings,
                                                                     std::shared_ptr<PipeTransport> transport,
                                                                     Logger logger);
    ~TransactionImClient();
    TransactionImClient(const TransactionImClient&) = delete;
    TransactionImClient& operator=(const TransactionImClient&) = delete;

    // True when a connect-and-subscribe run succeeded; joins the run in flight. False when `stop` is set
    // first.
    bool ensure_connected(std::stop_token stop);

    // The connection task: keeps the client connected until `stop` is set.
    void reconnect_loop(std::stop_token stop);

    // Connected, and subscribed on this connection.
    [[nodiscard]] bool is_subscribed() const;

    // Asks EMIS to show the patient. On success the "clientSwap" event has been emitted.
    [[nodiscard]] Result<void, PipeError> request_patient_swap(const Json* patient, std::stop_token stop);
    [[nodiscard]] Result<Json, PipeError> send_unsubscribe(std::stop_token stop);

    std::uint64_t add_listener(PipeListener listener);
    void remove_listener(std::uint64_t id);

    // Tears the connection down and forgets the session.
    void handle_disconnect();
    // Ends every wait and the current connection; the client cannot connect again.
    void shutdown();

  private:
    struct Pending;
    struct Connection {
        std::shared_ptr<PipeStream> stream;
        std::uint64_t id = 0;
        std::vector<std::string> sent_ids;  // interaction ids of the requests sent on it
    };
    using ReplyHandler = std::function<Result<Json, PipeError>(const Json& reply)>;

    TransactionImClient(ClientSettings settings, std::shared_ptr<PipeTransport> transport, Logger logger);

    std::uint64_t next_id() { return id_counter_++; }
    void log(LogLevel level, std::initializer_list<std::string_view> parts) const;
    void emit(const PipeEvent& event);

    // Connection.
    Result<void, PipeError> connect_attempt();
    void disconnect(std::optional<std::uint64_t> only_connection);
    void connection_failed(std::uint64_t connection_id, const PipeError& error);
    void server_closed_pipe(std::uint64_t connection_id);
    void notify_connection_lost();
    void start_reader(std::shared_ptr<PipeStream> stream, std::uint64_t connection_id);
    static void read_loop(std::weak_ptr<TransactionImClient> client, std::shared_ptr<PipeStream> stream,
                          std::uint64_t connection_id, const ClientSettings& settings);

    // Messages, on the reader's thread.
    void handle_message(std::uint64_t connection_id, const FramedMessage& message);
    void message_fault(std::uint64_t connection_id, const std::string& error, std::string_view text);

    // Requests.
    Result<Json, PipeError> send_request(const std::string& text, const std::string& interaction_id,
                                         bool is_subscribe, ReplyHandler on_reply, std::stop_token stop);
    void fail_pending(std::uint64_t connection_id, const PipeError& error);
    Result<Json, PipeError> send_process_request(std::string_view type, const std::string& document,
                                                 std::function<void(const Json&)> on_success,
                                                 std::stop_token stop);
    Result<void, PipeError> get_public_key(std::stop_token stop);
    bool connect_and_subscribe();
    Result<void, PipeError> subscribe(std::stop_token stop);
    Result<Json, PipeError> subscription_reply(const Json& reply, const SessionKey& new_key,
                                               std::uint64_t connection_id);
    void log_startup_failure(const PipeError& error) const;
    bool pause(std::stop_token stop, std::chrono::milliseconds how_long);

    const ClientSettings settings_;
    const std::shared_ptr<PipeTransport> transport_;
    const Logger logger_;
    std::atomic<std::uint64_t> id_counter_{1};
    std::stop_source stopping_;

    mutable std::mutex state_mutex_;
    std::condition_variable_any state_changed_;
    std::optional<Connection> connection_;
    bool connecting_ = false;
    std::shared_ptr<Pending> pending_;
    std::optional<std::string> server_key_;
    std::optional<std::string> subscriber_;
    std::optional<SessionKey> session_key_;
    std::optional<std::uint64_t> subscribed_connection_;
    std::uint64_t losses_ = 0;

    std::mutex run_mutex_;
    std::condition_variable_any run_finished_;
    struct Run {
        bool done = false;
        bool ok = false;
    };
    std::shared_ptr<Run> run_;

    std::mutex listener_mutex_;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const PipeListener>>> listeners_;

    TaskPool runs_;
};

}  // namespace zorvi::emis_pipes
