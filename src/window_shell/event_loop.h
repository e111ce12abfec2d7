// The event loop that owns every window. One thread runs it (the thread that built the window shell);
// other threads hand it work with post() and never touch a window themselves. Timers take the place of
// sleeping threads: their callbacks run on the loop thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace zorvi::window_shell {

using TimerId = std::uint64_t;

class EventLoop {
  public:
    virtual ~EventLoop() = default;

    // Runs the loop on the calling thread until quit(); returns the code given to quit().
    virtual int run() = 0;

    // Asks the loop to end with `exit_code`; any thread. Work already posted still runs first.
    virtual void quit(int exit_code) = 0;

    // Runs `work` on the loop thread, after the work posted before it; any thread. False when the loop
    // has ended and the work was dropped.
    virtual bool post(std::function<void()> work) = 0;

    // Runs `work` once on the loop thread after `delay`; any thread. Returns an id for cancel_timer, or 0
    // when the loop has ended.
    virtual TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> work) = 0;

    // Stops a timer that has not fired; any thread. Unknown or spent ids are ignored.
    virtual void cancel_timer(TimerId id) = 0;

    // True on the thread that runs the loop.
    [[nodiscard]] virtual bool on_loop_thread() const = 0;
};

}  // namespace zorvi::window_shell
