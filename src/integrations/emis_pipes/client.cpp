/*
 * Keeps one named-pipe connection to EMIS, subscribes on it and sends encrypted requests one at a
 * time. Work runs on several threads: callers block in send_request, a detached reader per
 * connection frames and handles what arrives, and connection runs are shared between callers. They
 * meet in the state guarded by state_mutex_ and wake each other through state_changed_. A
 * connection has to be opened, its public key fetched and a subscription made, in that order,
 * before a process request is accepted. Each connection has an id, so that a report about an ended
 * one cannot touch its successor.
 */
#include "integrations/emis_pipes/client.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "base/uuid.h"
#include "integrations/conventions.h"
#include "integrations/emis_pipes/messages.h"
#include "integrations/emis_pipes/pipe_xml.h"
#include "integrations/redact.h"

namespace zorvi::emis_pipes {

using integrations::json_truthy;
using integrations::value_to_js_string;

namespace {

constexpr std::size_t read_buffer_bytes = 65'536;
// An idle connection has no unfinished message to time out; its reader still wakes now and then.
constexpr auto idle_read_limit = std::chrono::hours(1);
// A connection keeps this many interaction ids to tell late replies from pushes.
constexpr std::size_t remembered_ids = 256;

// Null or a non-object gives null, so lookups can be chained without a check between them.
const Json* member(const Json* value, std::string_view key) {
    return value && value->is_object() ? json::find(*value, key) : nullptr;
}

// Only a JSON string can match: a number -3 does not equal the text "-3".
bool is_text(const Json* value, std::string_view text) {
    return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

std::string timeout_text(std::chrono::milliseconds timeout) {
    return "Request timed out after " + std::to_string(timeout.count()) + "ms";
}

// A chunk from the pipe can end in the middle of a character, so bytes are made valid UTF-8 before
// they go into a log line.
std::string text_of_bytes(std::string_view bytes) {
    return unicode::to_valid_utf8(bytes);
}

}  // namespace

// One request in flight, shared by the waiting caller and the reader. The caller keeps its own
// pointer, so the outcome still reaches it after pending_ has been cleared. Once the request is in
// pending_, its changing fields are read and written under state_mutex_.
struct TransactionImClient::Pending {
    std::uint64_t id = 0;
    std::string interaction_id;
    bool is_subscribe = false;
    std::uint64_t connection_id = 0;
    ReplyHandler on_reply;
    // Set under the state lock when the reader has taken the request to answer it: from then on its
    // outcome is the reply handler's, whatever the deadline, because the page may already have seen it.
    bool answering = false;
    std::optional<Result<Json, PipeError>> outcome;
};

// The client has to be owned by a shared_ptr: start_reader and ensure_connected take weak and
// shared pointers to it from itself.
std::shared_ptr<TransactionImClient> TransactionImClient::create(ClientSettings settings,
                                                                 std::shared_ptr<PipeTransport> transport,
                                                                 Logger logger) {
    return std::shared_ptr<TransactionImClient>(
        new TransactionImClient(std::move(settings), std::move(transport), std::move(logger)));
}

TransactionImClient::TransactionImClient(ClientSettings settings, std::shared_ptr<PipeTransport> transport,
                                         Logger logger)
    : settings_(std::move(settings)), transport_(std::move(transport)), logger_(std::move(logger)) {}

// Readers hold the client only while they handle a message, so none is inside it now; closing the stream
// ends the current one.
TransactionImClient::~TransactionImClient() {
    stopping_.request_stop();
    if (connection_)
        connection_->stream->close();
}

void TransactionImClient::log(LogLevel level, std::initializer_list<std::string_view> parts) const {
    log_parts(logger_, level, parts);
}

// Listeners are called without the lock, so they may add or remove listeners themselves. The price
// is that a listener removed while an event is on its way can still receive that event. Events
// that come from replies run on the reader thread, so a listener that waits there for another
// reply holds up the thread that would deliver it.
void TransactionImClient::emit(const PipeEvent& event) {
    std::vector<std::shared_ptr<const PipeListener>> listeners;
    {
        std::lock_guard lock(listener_mutex_);
        for (const auto& entry : listeners_)
            listeners.push_back(entry.second);
    }
    for (const auto& listener : listeners)
        (*listener)(event);
}

std::uint64_t TransactionImClient::add_listener(PipeListener listener) {
    const std::uint64_t id = next_id();
    std::lock_guard lock(listener_mutex_);
    listeners_.emplace_back(id, std::make_shared<const PipeListener>(std::move(listener)));
    return id;
}

void TransactionImClient::remove_listener(std::uint64_t id) {
    std::lock_guard lock(listener_mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

// The connection id matters here: a subscription made on an earlier connection does not count for
// the current one.
bool TransactionImClient::is_subscribed() const {
    std::lock_guard lock(state_mutex_);
    return connection_ && subscriber_ && !subscriber_->empty() && subscribed_connection_ == connection_->id;
}

// Returns true when the full time has passed and false when either stop came first. state_changed_
// is also notified for unrelated reasons, so an early wake-up goes round the loop again with the
// same deadline.
bool TransactionImClient::pause(std::stop_token stop, std::chrono::milliseconds how_long) {
    std::unique_lock lock(state_mutex_);
    const std::stop_token stopping = stopping_.get_token();
    const auto deadline = std::chrono::steady_clock::now() + how_long;
    while (!stop.stop_requested() && !stopping.stop_requested()) {
        if (state_changed_.wait_until(lock, stop, deadline, [&] { return stopping.stop_requested(); }))
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return true;
    }
    return false;
}

// ---- Connection -------------------------------------------------------------------------------------

Result<void, PipeError> TransactionImClient::connect_attempt() {
    // Connecting can take long, so it happens without the lock. The flag and the new connection
    // are then set under one lock, so a thread waiting for connecting_ to clear sees the result
    // along with it.
    auto stream = transport_->connect(settings_.pipe_name, stopping_.get_token());
    std::unique_lock lock(state_mutex_);
    connecting_ = false;
    state_changed_.notify_all();
    if (!stream)
        return fail(stream.error());
    // shutdown requests the stop before it takes the lock. Either this check sees the stop, or the
    // connection is already in place when disconnect looks for it; in both cases the stream gets
    // closed.
    if (stopping_.stop_requested()) {
        (*stream)->close();
        return fail(pipe_error("The connection attempt stopped."));
    }
    const std::uint64_t id = next_id();
    std::optional<Connection> previous = std::move(connection_);
    connection_ = Connection{*stream, id, {}};
    start_reader(*stream, id);
    lock.unlock();
    if (previous)
        previous->stream->close();
    log(LogLevel::info, {"Connected to named pipe."});
    return {};
}

// std::thread copies its arguments, so the settings reference in read_loop refers to the thread's
// own copy and stays valid after the client is gone. The weak pointer keeps a blocked read from
// holding the client alive.
void TransactionImClient::start_reader(std::shared_ptr<PipeStream> stream, std::uint64_t connection_id) {
    std::thread(&TransactionImClient::read_loop, weak_from_this(), std::move(stream), connection_id,
                settings_)
        .detach();
}

// With an id, this ends that connection alone and does nothing if another has taken its place;
// without one it ends whichever is current. If there was no connection, the state is still cleared
// but no loss is counted.
void TransactionImClient::disconnect(std::optional<std::uint64_t> only_connection) {
    std::optional<Connection> ended;
    {
        std::lock_guard lock(state_mutex_);
        if (only_connection && (!connection_ || connection_->id != *only_connection))
            return;
        // Moving from an optional leaves it engaged, so the reset on the next line is what makes
        // connection_ empty. From then on the reader's reports about this id are ignored and the
        // loss is counted once.
        ended = std::move(connection_);
        connection_.reset();
        connecting_ = false;
        server_key_.reset();
        subscriber_.reset();
        session_key_.reset();
        subscribed_connection_.reset();
    }
    if (!ended)
        return;
    ended->stream->close();
    log(LogLevel::info, {"Disconnected from named pipe."});
    fail_pending(ended->id, pipe_error("Connection closed during request."));
    notify_connection_lost();
}

void TransactionImClient::handle_disconnect() {
    disconnect(std::nullopt);
}

void TransactionImClient::shutdown() {
    stopping_.request_stop();
    {
        // The waits watch stopping_ through their predicates, so the stop request does not wake
        // them by itself. Notifying under the lock means that a thread between its check and its
        // sleep cannot miss it.
        std::lock_guard lock(state_mutex_);
        state_changed_.notify_all();
    }
    handle_disconnect();
}

void TransactionImClient::connection_failed(std::uint64_t connection_id, const PipeError& error) {
    {
        std::lock_guard lock(state_mutex_);
        if (!connection_ || connection_->id != connection_id)
            return;
    }
    log(LogLevel::error, {"Pipe runtime error:", error.message});
    // This comes before disconnect so that the waiting caller gets the real error. The general
    // "Connection closed" text that disconnect uses then finds no request left.
    fail_pending(connection_id, error);
    disconnect(connection_id);
}

// The normal end of a stream, reported by a read of zero bytes. It is logged as information,
// unlike connection_failed, but the waiting request fails here too.
void TransactionImClient::server_closed_pipe(std::uint64_t connection_id) {
    std::optional<Connection> ended;
    {
        std::lock_guard lock(state_mutex_);
        if (!connection_ || connection_->id != connection_id)
            return;
        ended = std::move(connection_);
        connection_.reset();
        connecting_ = false;
        // A server that comes back may hold a new key and knows nothing of this subscriber: the
        // subscription belonged to this connection, and the next one must make its own.
        server_key_.reset();
        subscriber_.reset();
        subscribed_connection_.reset();
    }
    ended->stream->close();
    log(LogLevel::info, {"Pipe connection closed."});
    fail_pending(ended->id, pipe_error("Connection closed during request."));
    notify_connection_lost();
}

// The counter lets reconnect_loop recognise a loss even if a new connection is already in place by
// the time it wakes.
void TransactionImClient::notify_connection_lost() {
    std::lock_guard lock(state_mutex_);
    ++losses_;
    state_changed_.notify_all();
}

// Runs until either stop, keeping a connection up. It sleeps while connected, waits
// reconnect_delay after a loss and waits longer after each failed attempt.
void TransactionImClient::reconnect_loop(std::stop_token stop) {
    auto delay = settings_.reconnect_delay;
    while (!stop.stop_requested() && !stopping_.stop_requested()) {
        if (ensure_connected(stop)) {
            delay = settings_.reconnect_delay;
            {
                std::unique_lock lock(state_mutex_);
                const std::uint64_t losses = losses_;
                // If the connection ended between ensure_connected and this lock, there is nothing
                // to wait for and the loop goes straight on to connect again.
                if (connection_) {
                    state_changed_.wait(lock, stop,
                                        [&] { return losses_ != losses || stopping_.stop_requested(); });
                }
            }
            if (stop.stop_requested() || stopping_.stop_requested())
                return;
            log(LogLevel::info, {"[EmisNamePipeService] Pipe connection lost; connecting again."});
            if (!pause(stop, settings_.reconnect_delay))
                return;
        } else {
            // The doubling comes before the wait, so with a reconnect_delay of 1 s and a high
            // enough limit, failures are followed by waits of 2 s, 4 s and 8 s. A success sets the
            // delay back.
            delay = std::min(delay * 2, settings_.max_retry_delay);
            if (!pause(stop, delay))
                return;
        }
    }
}

// ---- Reader -----------------------------------------------------------------------------------------

void TransactionImClient::read_loop(std::weak_ptr<TransactionImClient> weak,
                                    std::shared_ptr<PipeStream> stream, std::uint64_t connection_id,
                                    const ClientSettings& settings) {
    std::vector<std::uint8_t> buffer(read_buffer_bytes);
    MessageFramer framer;
    while (true) {
        // Asked before the read, because it picks the time limit: a half-received message gets the
        // short one, an idle pipe the long one.
        const bool unfinished = framer.pending_bytes() > 0;
        auto read = stream->read(
            buffer, unfinished ? settings.unfinished_message_limit
                               : std::chrono::duration_cast<std::chrono::milliseconds>(idle_read_limit));
        // The strong pointer lives for one pass of the loop and is released before the next read
        // blocks. If the client is gone, the thread ends.
        auto client = weak.lock();
        if (!client)
            return;
        if (!read) {
            client->connection_failed(connection_id, node_io_error("read", read.error().kind));
            return;
        }
        // Running out of time does not end the connection. A partial message is dropped and
        // reported as a fault, and reading goes on with an empty framer.
        if (read->timed_out) {
            if (unfinished) {
                const FramedMessage dropped = framer.abandon();
                client->message_fault(connection_id, dropped.error, dropped.text);
            }
            continue;
        }
        if (read->bytes == 0) {
            client->server_closed_pipe(connection_id);
            return;
        }
        const std::string_view chunk(reinterpret_cast<const char*>(buffer.data()), read->bytes);
        client->log(LogLevel::info, {"Received data chunk:", payload_marker(text_of_bytes(chunk))});
        framer.append(chunk);
        FramedMessage message;
        // One chunk can complete several messages or none, so the framer is emptied of whole
        // messages before the next read.
        while (framer.next(message)) {
            if (message.failed)
                client->message_fault(connection_id, message.error, message.text);
            else
                client->handle_message(connection_id, message);
        }
        // Checked once the complete messages have been taken out, so a burst of many small
        // messages does not count towards the limit, only the unfinished rest.
        if (framer.pending_bytes() > settings.max_message_bytes) {
            client->connection_failed(connection_id, pipe_error("A message on the pipe exceeds 16 MiB."));
            return;
        }
    }
}

// The request waiting on this connection fails even if the faulty message was not its reply, since
// an unreadable message cannot be matched to it. The connection itself stays open.
void TransactionImClient::message_fault(std::uint64_t connection_id, const std::string& error,
                                        std::string_view text) {
    log(LogLevel::error, {"Failed to parse XML response:", error});
    log(LogLevel::error, {"Raw response buffer:", payload_marker(text_of_bytes(text))});
    fail_pending(connection_id, pipe_error("Failed to parse XML response: " + error));
}

// Settles the waiting request if this message answers it, then passes on pushed events. Runs on
// the reader thread of the connection.
void TransactionImClient::handle_message(std::uint64_t connection_id, const FramedMessage& message) {
    log(LogLevel::info, {"Attempting to parse response:", payload_marker(text_of_bytes(message.text))});
    auto reply = process_reply(message.document, logger_);
    if (!reply)
        return message_fault(connection_id, reply.error(), message.text);
    log(LogLevel::info, {"Raw parsed response:", message.document.dump(2)});
    log(LogLevel::info, {"Processed response:", json::write(*reply)});

    std::shared_ptr<Pending> answered;
    {
        std::lock_guard lock(state_mutex_);
        // Both ids are compared, so a message from an earlier connection cannot answer a request
        // sent on the current one.
        if (pending_ && connection_ && connection_->id == connection_id &&
            pending_->connection_id == connection_id) {
            const AwaitedRequest awaited{pending_->interaction_id, pending_->is_subscribe,
                                         &connection_->sent_ids};
            if (answers_request(message.document, *reply, awaited)) {
                answered = std::exchange(pending_, nullptr);
                answered->answering = true;
            }
        }
    }
    if (answered) {
        // The handler runs without the lock, because subscription_reply takes it. It must not wait
        // for another reply on this connection, since the thread that would read it is this one.
        auto outcome = answered->on_reply ? answered->on_reply(*reply) : Result<Json, PipeError>(*reply);
        std::lock_guard lock(state_mutex_);
        answered->outcome = std::move(outcome);
        state_changed_.notify_all();
    }

    std::optional<SessionKey> key;
    {
        std::lock_guard lock(state_mutex_);
        // Read after the reply handler has run, so that after an accepted subscription the new
        // session key is already used for data in that same reply.
        key = session_key_;
    }
    if (json_truthy(member(&*reply, "EncryptedData")) && key) {
        for (const PipeEvent& event : push_events(*reply, *key, logger_))
            emit(event);
    }
}

// ---- Requests ---------------------------------------------------------------------------------------

// A connection that ends or faults fails only its own request: by the time it says so, a new connection
// may have sent one.
void TransactionImClient::fail_pending(std::uint64_t connection_id, const PipeError& error) {
    // The caller sleeping in send_request sees the outcome through its own pointer. Clearing
    // pending_ at once lets the next request be sent.
    std::lock_guard lock(state_mutex_);
    if (!pending_ || pending_->connection_id != connection_id)
        return;
    pending_->outcome = fail(error);
    pending_.reset();
    state_changed_.notify_all();
}

// Sends one request and blocks until it is answered, fails, times out or is stopped. There is no
// queue: a second caller is refused while a request is pending. The handler runs on the reader
// thread, and what it returns becomes the result here.
Result<Json, PipeError> TransactionImClient::send_request(const std::string& text,
                                                          const std::string& interaction_id,
                                                          bool is_subscribe, ReplyHandler on_reply,
                                                          std::stop_token stop) {
    auto request = std::make_shared<Pending>();
    std::shared_ptr<PipeStream> stream;
    {
        std::lock_guard lock(state_mutex_);
        if (!connection_)
            return fail(pipe_error("Not connected to the named pipe."));
        if (pending_)
            return fail(pipe_error("Cannot send request while another is pending."));
        request->id = next_id();
        request->interaction_id = interaction_id;
        request->is_subscribe = is_subscribe;
        request->connection_id = connection_->id;
        request->on_reply = std::move(on_reply);
        // The request and its id are recorded before the write, because the reader can receive the
        // answer before the write call returns.
        pending_ = request;
        stream = connection_->stream;
        auto& sent = connection_->sent_ids;
        sent.push_back(interaction_id);
        // The 257th id pushes out the oldest, which keeps the list bounded on a long connection.
        if (sent.size() > remembered_ids)
            sent.erase(sent.begin());
    }
    auto drop_if_pending = [&] {
        std::lock_guard lock(state_mutex_);
        if (pending_ == request)
            pending_.reset();
    };
    log(LogLevel::info, {text});

    // The deadline is set before the write, so the time spent writing comes off the time left for
    // the answer.
    const auto deadline = std::chrono::steady_clock::now() + settings_.request_timeout;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto written = stream->write(bytes, settings_.request_timeout); !written) {
        // A write that EMIS does not take in time leaves the pipe in an unknown state: end the connection.
        const PipeError error = written.error().kind == PipeFailureKind::timed_out
                                    ? pipe_error(timeout_text(settings_.request_timeout))
                                    : node_io_error("write", written.error().kind);
        if (written.error().kind != PipeFailureKind::timed_out)
            log(LogLevel::error, {"Failed to write to pipe:", error.message});
        connection_failed(request->connection_id, error);
        // connection_failed returns early when this connection has already ended or been replaced,
        // so the request is cleared here as well; otherwise it could block later ones as still
        // pending.
        drop_if_pending();
        return fail(error);
    }
    log(LogLevel::info, {"Write successful, waiting for response..."});

    std::unique_lock lock(state_mutex_);
    const std::stop_token stopping = stopping_.get_token();
    const auto settled = [&] { return request->outcome.has_value() || stopping.stop_requested(); };
    // Ends on an outcome, the deadline, the caller's stop or the client's shutdown. The code below
    // tells these apart under the same lock.
    state_changed_.wait_until(lock, stop, deadline, settled);
    // A request that the reader is answering is no longer the caller's to give up: its handler may have
    // told the page of the new patient already.
    if (!request->outcome && request->answering)
        state_changed_.wait(lock, settled);
    if (request->outcome)
        return std::move(*request->outcome);
    // The connection stays open after a timeout and can carry the next request. Its list of sent
    // ids still holds this one, so a late answer can be recognised.
    if (pending_ == request)
        pending_.reset();
    if (stop.stop_requested() || stopping.stop_requested())
        return fail(pipe_error("Connection closed during request."));
    return fail(pipe_error(timeout_text(settings_.request_timeout)));
}

Result<Json, PipeError> TransactionImClient::send_process_request(std::string_view type,
                                                                  const std::string& document,
                                                                  std::function<void(const Json&)> on_success,
                                                                  std::stop_token stop) {
    std::string subscriber;
    SessionKey key{};
    {
        std::lock_guard lock(state_mutex_);
        // A subscription holds only on the connection it was made on.
        const bool subscribed = subscriber_ && !subscriber_->empty() && session_key_ &&
                                (!connection_ || subscribed_connection_ == connection_->id);
        // With no connection the id test is skipped, so that send_request can report the missing
        // connection itself.
        if (!subscribed)
            return fail(pipe_error("Client is not subscribed."));
        // Both are copied under one lock, so encryption and sending can go on without it.
        subscriber = *subscriber_;
        key = *session_key_;
    }
    auto data = encrypt_3des(document, key, logger_);
    if (!data)
        return fail(data.error());
    const std::string id = uuid_v4();
    const std::string request = build_process_request(type, id, subscriber, *data);
    const std::string type_text(type);
    log(LogLevel::info, {"Sending " + type_text + " request (InteractionId: " + id + "):"});
    log(LogLevel::info, {"Sending raw XML fragment (no declaration):"});

    // Everything is captured by value, since shutdown can end the caller's wait while the reader
    // is still inside this handler. The reader holds the client for that time, which keeps `this`
    // valid.
    auto on_reply = [this, type_text, id,
                     on_success = std::move(on_success)](const Json& reply) -> Result<Json, PipeError> {
        if (is_successful(reply)) {
            log(LogLevel::info, {type_text + " request successful."});
            if (on_success)
                on_success(reply);
            return reply;
        }
        // "$" holds the attributes of the reply element. A different id leads to a warning only;
        // the failure is reported from the event code either way.
        const Json* reply_id = member(member(&reply, "$"), "InteractionId");
        if (is_text(reply_id, "00000000-0000-0000-0000-000000000000")) {
            log(LogLevel::warning, {"Received null InteractionId in error response for request " + id +
                                    ". Indicates early server-side failure."});
        } else if (!is_text(reply_id, id)) {
            log(LogLevel::warning,
                {"Received response for different InteractionId. Request: " + id +
                 ", Response: " + value_to_js_string(reply_id) + ". Processing based on EventCode."});
        }
        std::string description = "Unknown error";
        if (const Json* given = member(&reply, "EventDescription"); json_truthy(given)) {
            if (given->is_string()) {
                description = given->get<std::string>();
            } else if (given->is_structured()) {
                // An element with attributes arrives as an object with its text under "_". Without
                // such text the whole value is written as JSON, so the error still shows what was
                // received.
                const Json* text = given->is_object() ? json::find(*given, "_") : nullptr;
                description = json_truthy(text) ? value_to_js_string(text) : json::write(*given);
            } else {
                description = json::write(*given);
            }
        }
        return fail(pipe_error(type_text + " failed: " + value_to_js_string(event_code(reply)) + " - " +
                               description));
    };
    auto reply = send_request(request, id, false, std::move(on_reply), std::move(stop));
    if (!reply) {
        log(LogLevel::error, {"Error during " + type_text + " processing:", reply.error().message});
        return fail(reply.error());
    }
    return reply;
}

// The event goes out from the reply handler, on the reader thread, so listeners hear of the swap
// before this call returns success. A failed swap sends no event.
Result<void, PipeError> TransactionImClient::request_patient_swap(const Json* patient, std::stop_token stop) {
    const std::string document = swap_document(value_to_js_string(patient));
    log(LogLevel::info, {"Generated SwapPatient Inner XML:", document});
    // The page's patient value goes back to it exactly as it was given.
    const std::optional<Json> patient_id = patient ? std::optional<Json>(*patient) : std::nullopt;
    auto confirmed = [this, patient_id](const Json&) {
        log(LogLevel::info, {"SwapPatient request sent successfully."});
        log(LogLevel::info, {"Emitting patientContextChanged from swapPatient."});
        Json payload = Json::object();
        // Without a patient value the key is left out and the event carries the source alone.
        if (patient_id)
            payload["patientId"] = *patient_id;
        payload["source"] = "clientSwap";
        emit(PipeEvent{PipeEvent::Kind::patient_context_changed, std::move(payload)});
    };
    auto reply = send_process_request(swap_patient_type, document, confirmed, std::move(stop));
    if (!reply) {
        log(LogLevel::error, {"SwapPatient request failed:", reply.error().message});
        return fail(reply.error());
    }
    return {};
}

Result<Json, PipeError> TransactionImClient::send_unsubscribe(std::stop_token stop) {
    const std::string document = unsubscribe_document();
    log(LogLevel::info, {"Generated Unsubscribe Inner XML:", document});
    return send_process_request(unsubscribe_type, document, nullptr, std::move(stop));
}

// ---- Subscription -----------------------------------------------------------------------------------

bool TransactionImClient::ensure_connected(std::stop_token stop) {
    // Callers that arrive during a run join it instead of starting their own, so connecting and
    // subscribing are not done twice side by side.
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(run_mutex_);
        if (!run_) {
            run_ = std::make_shared<Run>();
            // The job holds a shared pointer to the client for as long as the run lasts. It is not
            // tied to the stop token of the caller that started it.
            runs_.post([self = shared_from_this(), run = run_](std::stop_token) {
                const bool ok = self->connect_and_subscribe();
                std::lock_guard finished(self->run_mutex_);
                run->ok = ok;
                run->done = true;
                // A finished run is removed so that the next call starts a fresh one. Callers
                // still waiting keep their own pointer and read the result from that.
                if (self->run_ == run)
                    self->run_.reset();
                self->run_finished_.notify_all();
            });
        }
        run = run_;
    }
    std::unique_lock lock(run_mutex_);
    // The caller's stop ends this wait but not the run, and the call then returns false although
    // the run may yet succeed.
    run_finished_.wait(lock, stop, [&] { return run->done; });
    return run->done && run->ok;
}

bool TransactionImClient::connect_and_subscribe() {
    const std::stop_token stop = stopping_.get_token();
    enum class Found { connected, in_progress, start } found;
    bool has_key = false;
    {
        std::lock_guard lock(state_mutex_);
        found = connection_ ? Found::connected : connecting_ ? Found::in_progress : Found::start;
        has_key = server_key_.has_value();
        // Set under the same lock as the check above, so two threads cannot both decide to start
        // an attempt.
        if (found == Found::start)
            connecting_ = true;
    }
    if (found == Found::connected) {
        log(LogLevel::info, {"Already connected."});
    } else {
        Result<void, PipeError> attempt;
        if (found == Found::in_progress) {
            log(LogLevel::info, {"Connection attempt in progress, waiting..."});
            std::unique_lock lock(state_mutex_);
            // This wait also ends on shutdown, possibly with connecting_ still set, so success is
            // judged by whether a connection exists.
            state_changed_.wait(lock, stop, [&] { return !connecting_; });
            if (!connection_)
                attempt = fail(pipe_error("The connection attempt stopped."));
        } else {
            log(LogLevel::info, {"Connecting to named pipe: " + settings_.pipe_name});
            attempt = connect_attempt();
        }
        if (!attempt) {
            log_startup_failure(attempt.error());
            return false;
        }
    }
    // A connection this run did not find ready needs its key fetched again, even if one is stored.
    // With a ready connection and a key, for example after a failed subscription, the run goes
    // straight on to subscribing.
    if (!has_key || found != Found::connected) {
        if (auto fetched = get_public_key(stop); !fetched) {
            log_startup_failure(fetched.error());
            return false;
        }
        log(LogLevel::info, {"Fetched server public key."});
    }
    // A run that gets this far subscribes with a fresh session key, even on a connection that is
    // already subscribed. If that fails the connection stays open, and the next run can pick it
    // up.
    if (auto subscribed = subscribe(stop); !subscribed) {
        log_startup_failure(subscribed.error());
        return false;
    }
    return true;
}

Result<void, PipeError> TransactionImClient::get_public_key(std::stop_token stop) {
    const std::string id = uuid_v4();
    const std::string request = build_key_request(id);
    log(LogLevel::info, {"Sending request (InteractionId: " + id + ", Type: GetPublicKey):"});
    auto reply = send_request(request, id, false, nullptr, std::move(stop));
    if (!reply) {
        log(LogLevel::error, {"GetPublicKey request failed:", reply.error().message});
        return fail(pipe_error("GetPublicKey failed: " + reply.error().message));
    }
    auto pem = public_key_from_reply(*reply, logger_);
    if (!pem)
        return fail(pem.error());
    // A reply can be valid and still carry no key. That is not an error here: the stored key stays
    // as it was, and subscribe fails if there is none.
    if (*pem) {
        std::lock_guard lock(state_mutex_);
        server_key_ = std::move(**pem);
    }
    return {};
}

Result<void, PipeError> TransactionImClient::subscribe(std::stop_token stop) {
    std::optional<std::string> pem;
    std::uint64_t connection_id = 0;
    {
        std::lock_guard lock(state_mutex_);
        pem = server_key_;
        // Taken together with the key and handed to the reply handler. If the connection is
        // replaced before the request goes out, the stored id does not match the new one and the
        // subscription is not taken as valid there.
        connection_id = connection_ ? connection_->id : 0;
    }
    if (!pem)
        return fail(pipe_error(
            "Server public key not available. Call getPublicKey() first or ensure connection succeeded."));
    // The key travels wrapped with the server's public key and encrypts the subscription document.
    // It does not replace the stored key until subscription_reply accepts the answer.
    const SessionKey key = new_session_key();
    auto wrapped = wrap_session_key(*pem, key, logger_);
    if (!wrapped)
        return fail(wrapped.error());
    auto data = encrypt_3des(subscription_document(), key, logger_);
    if (!data)
        return fail(data.error());
    const std::string id = uuid_v4();
    const std::string request = build_subscribe_request(id, *wrapped, *data);
    log(LogLevel::info, {"Raw XML subscription request:", request});
    auto reply = send_request(
        request, id, true,
        [this, key, connection_id](const Json& answer) {
            return subscription_reply(answer, key, connection_id);
        },
        std::move(stop));
    if (!reply) {
        log(LogLevel::error, {"Subscribe request failed:", reply.error().message});
        return fail(reply.error());
    }
    return {};
}

// Decides on the reader thread whether a subscription holds, and stores its identifier, key and
// connection. A returned failure becomes the result of the waiting subscribe call.
Result<Json, PipeError> TransactionImClient::subscription_reply(const Json& reply, const SessionKey& new_key,
                                                                std::uint64_t connection_id) {
    const std::string code = value_to_js_string(event_code(reply));
    log(LogLevel::info, {"RESPONSE CODE:", code});
    const Json* subscriber = member(&reply, "SubscriberIdentifier");
    bool take_identifier = false;
    if (is_successful(reply)) {
        log(LogLevel::info, {"Is success?", "true"});
        take_identifier = json_truthy(subscriber);
    } else {
        log(LogLevel::info, {"Is success?", "false"});
    }
    // A successful code without an identifier comes in here too, and fails unless the code is the
    // reassignment one.
    if (!take_identifier) {
        if (is_text(event_code(reply), "-3"))
            return fail(pipe_error("Subscribe failed: " + code));
        // A reassigned subscription may carry no identifier of its own; the one already stored is
        // then kept, and the check at the end fails if there is none.
        if (!is_text(event_code(reply), "SubscriptionReassignedToNewCallback")) {
            std::string description = "Unknown error";
            if (const Json* given = member(&reply, "EventDescription"); json_truthy(given)) {
                if (given->is_structured()) {
                    const Json* text = given->is_object() ? json::find(*given, "_") : nullptr;
                    description =
                        json_truthy(text) ? value_to_js_string(text) : "Object without description text";
                } else {
                    description = value_to_js_string(given);
                }
            }
            log(LogLevel::error, {"Failed response details:", reply.dump(2)});
            return fail(pipe_error("Subscribe failed: " + code + " - " + description));
        }
        log(LogLevel::warning, {"Subscription successful, but reassigned to a new callback instance."});
    }
    if (json_truthy(subscriber)) {
        // An element without text names no subscriber; "undefined" would be sent back to EMIS as one.
        const Json* text = subscriber->is_object() ? json::find(*subscriber, "_") : subscriber;
        const std::string identifier = text ? value_to_js_string(text) : std::string();
        if (!identifier.empty()) {
            log(LogLevel::info, {"Set subscriber identifier: " + identifier});
            std::lock_guard lock(state_mutex_);
            subscriber_ = identifier;
        }
    }
    log(LogLevel::info, {"Checking for encrypted data in response"});
    // This is the key stored before this reply, not new_key. A first subscription has none and
    // skips the decryption, and a failure costs a warning, not the subscription.
    std::optional<SessionKey> earlier_key;
    {
        std::lock_guard lock(state_mutex_);
        earlier_key = session_key_;
    }
    if (json_truthy(member(&reply, "EncryptedData")) && earlier_key) {
        log(LogLevel::info, {"Found EncryptedData, attempting to decrypt non-fatally"});
        if (auto details = decrypt_3des(member(&reply, "EncryptedData"), *earlier_key, logger_))
            log(LogLevel::info, {"Successfully decrypted details."});
        else
            log(LogLevel::warning, {"Ignoring decryption error - non fatal:", details.error().message});
    } else {
        log(LogLevel::info, {"No encrypted data found in response or missing symmetric key"});
    }
    // The identifier is checked again under the lock because disconnect clears it if the
    // connection ends in the meantime. Key and connection id are then set together, so
    // send_process_request cannot see one without the other.
    std::lock_guard lock(state_mutex_);
    if (!subscriber_ || subscriber_->empty())
        return fail(pipe_error("Failed to obtain subscriber identifier despite successful response"));
    session_key_ = new_key;
    subscribed_connection_ = connection_id;
    return reply;
}

void TransactionImClient::log_startup_failure(const PipeError& error) const {
    // ENOENT means that the pipe does not exist. Without this return, reconnect_loop would add a
    // line for each attempt made while nothing serves the pipe.
    if (error.code == "ENOENT")
        return;
    // An error with a code is logged by call and code alone, for example "connect failed (EPIPE)"
    // when no call is named. Without a code the message is free text, so it is redacted first.
    const std::string detail = error.code
                                   ? error.syscall.value_or("connect") + " failed (" + *error.code + ")"
                                   : integrations::redact_text(error.message);
    log(LogLevel::error, {"[TransactionIMClient] Named-pipe startup failed: " + detail});
}

}  // namespace zorvi::emis_pipes
