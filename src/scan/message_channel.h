// An unbounded first-in-first-out channel between threads with one sending and one receiving end. The
// receiver learns when the sender is gone, and the sender when the receiver is gone; either end may be
// dropped at any time. Each end is used by one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace zorvi::scan {

template <class T>
class ChannelState {
  public:
    bool send(T message) {
        {
            const std::lock_guard lock(mutex_);
            if (receiver_gone_) {
                return false;
            }
            messages_.push_back(std::move(message));
        }
        ready_.notify_one();
        return true;
    }
    void sender_gone() {
        {
            const std::lock_guard lock(mutex_);
            sender_gone_ = true;
        }
        ready_.notify_one();
    }
    void receiver_gone() {
        std::deque<T> dropped;
        const std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        dropped.swap(messages_);
    }
    // A message; nothing when `timeout` passed; `closed` set when the sender is gone and nothing is left.
    std::optional<T> receive(std::optional<std::chrono::milliseconds> timeout, bool& closed) {
        std::unique_lock lock(mutex_);
        const auto ready = [&] { return !messages_.empty() || sender_gone_; };
        if (timeout) {
            ready_.wait_for(lock, *timeout, ready);
        } else {
            ready_.wait(lock, ready);
        }
        closed = messages_.empty() && sender_gone_;
        if (messages_.empty()) {
            return std::nullopt;
        }
        T message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> messages_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Sender() { close(); }

    // False when the receiver is gone; the message is then dropped.
    bool send(T message) { return state_ && state_->send(std::move(message)); }

  private:
    void close() {
        if (state_) {
            std::exchange(state_, nullptr)->sender_gone();
        }
    }
    std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    struct Closed {};
    struct TimedOut {};
    using Received = std::variant<T, TimedOut, Closed>;

    explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
        if (state_) {
            state_->receiver_gone();
        }
    }

    // Waits at most `timeout`, or without limit when none is given.
    Received receive(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        bool closed = false;
        auto message = state_->receive(timeout, closed);
        if (message) {
            return Received(std::in_place_index<0>, std::move(*message));
        }
        return closed ? Received(Closed{}) : Received(TimedOut{});
    }

  private:
    std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace zorvi::scan
