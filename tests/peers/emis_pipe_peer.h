// A simulated EMIS on the TransactionIM pipe, for the tests and the demo: it hands out a real RSA key,
// unwraps the client's Triple-DES session key, answers GetPublicKey, Subscribe, SwapPatient and
// Unsubscribe, and pushes encrypted patient contexts. Its answers can be refused, delayed, withheld, cut
// into pieces or run together, and it can restart with a new key, as the real program does. Its XML and
// cryptography are written apart from the client's, so that each checks the other.
//
// Threads: one accepting thread and one thread per connection; every public function may be called from
// any thread. The destructor closes the pipe and joins them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::peers {

struct EmisPipeRequest {
    std::string type;  // GetPublicKey, Subscribe, SwapPatient, Unsubscribe
    std::string interaction_id;
    std::string inner_document;  // decrypted, for Subscribe, SwapPatient and Unsubscribe
};

class EmisPipePeer {
  public:
    explicit EmisPipePeer(std::string pipe_name);
    ~EmisPipePeer();
    EmisPipePeer(const EmisPipePeer&) = delete;
    EmisPipePeer& operator=(const EmisPipePeer&) = delete;

    // The EventCode of Subscribe replies: "0" by default; "-3" refuses.
    void set_subscribe_code(std::string code);
    // Successful Subscribe replies carry an empty SubscriberIdentifier element, as a faulty EMIS might.
    void set_empty_subscriber(bool empty);
    // The EventCode of SwapPatient replies: "0" by default.
    void set_swap_code(std::string code);
    // Requests of this type get no reply until `deliver_withheld`, as from an EMIS that is busy.
    void withhold_replies(std::string type, bool on);
    // Sends the replies withheld so far, late, in the order of their requests.
    void deliver_withheld();
    // Waits this long before each reply.
    void set_reply_delay(std::chrono::milliseconds delay);
    // Each write is cut into pieces of the sizes this gives for its length (none: one piece).
    void set_write_splitter(std::function<std::vector<std::size_t>(std::size_t)> splitter);
    // After a successful swap, push the new patient as EMIS itself does.
    void set_push_after_swap(bool on);
    // That push goes out before the swap's reply rather than after it.
    void set_push_before_reply(bool on);

    // Pushes the patient to the subscribed client, as one encrypted notification; false when no client is
    // subscribed.
    bool push_patient(const std::string& nhs_number);
    // Writes raw bytes to the current client.
    bool write_raw(const std::string& bytes);
    // Drops every client and takes a new RSA key, as a restarted EMIS does.
    void restart();

    [[nodiscard]] std::string pipe_name() const;
    [[nodiscard]] std::vector<EmisPipeRequest> requests() const;
    // Forgets the requests seen so far (not the connections and subscriptions counted), which a long run
    // would otherwise keep every one of.
    void forget_requests();
    [[nodiscard]] std::size_t count(const std::string& type) const;
    [[nodiscard]] int connections() const;
    [[nodiscard]] bool subscribed() const;
    // The patient EMIS shows now: the last one swapped to or pushed.
    [[nodiscard]] std::string current_patient() const;
    // Waits until `condition` holds or the limit passes.
    bool wait_for(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// A fresh pipe name for one test: unique within the machine.
[[nodiscard]] std::string test_pipe_name(std::string_view purpose);

}  // namespace zorvi::peers
