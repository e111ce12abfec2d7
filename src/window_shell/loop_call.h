// Running work on the event loop's thread from any thread and waiting for its result: what every window
// shell does for its window and webview operations. The loop thread itself runs the work at once, so it
// never waits on itself.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "window_shell/event_loop.h"

namespace zorvi::window_shell {

inline constexpr std::string_view loop_ended_text = "the event loop has ended";

// The result of `work`, run on the loop thread; fails with `loop_ended_text` when the loop has ended
// before it ran the work.
template <class T>
Result<T> call_on_loop(EventLoop& loop, std::function<Result<T>()> work) {
    if (loop.on_loop_thread()) {
        return work();
    }
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    if (!loop.post([promise, work = std::move(work)] { promise->set_value(work()); })) {
        return fail(std::string(loop_ended_text));
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fail(std::string(loop_ended_text));  // the loop dropped the work unrun
    }
}

// Runs `work` on the loop thread: now when called there, else posted.
inline void run_on_loop(EventLoop& loop, std::function<void()> work) {
    if (loop.on_loop_thread()) {
        work();
    } else {
        loop.post(std::move(work));
    }
}

}  // namespace zorvi::window_shell
