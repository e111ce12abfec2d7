/*
 * Looks up channels in ordered maps and calls what is stored there on the caller's own thread,
 * while shutdown hands its hooks to a pool thread and waits for them with a deadline. The two
 * sides of a shutdown meet in one shared ShutdownRun, which outlives whichever side leaves first.
 */
#include "integrations/router.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace zorvi::integrations {
namespace {

// How far one shutdown run has come; shared by the caller and the pool thread running the hooks.
struct ShutdownRun {
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;
    std::stop_source abandon;
};

// Flushes before aborting because abort need not write out buffered streams.
[[noreturn]] void fatal(const std::string& message) {
    std::fputs((message + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

std::string no_handler_text(std::string_view channel) {
    return fmt::format("No handler registered for '{}'", channel);
}

Router::Router() : hook_runner_(std::make_shared<TaskPool>(std::chrono::seconds(5))) {}

void Router::register_handler(std::string channel, ChannelHandler handler) {
    // Checked first because emplace would silently keep the old handler and drop the new one.
    if (handlers_.contains(channel))
        fatal(fmt::format("a handler for '{}' is already registered", channel));
    handlers_.emplace(std::move(channel), std::move(handler));
}

void Router::listen(std::string channel, ChannelListener listener) {
    listeners_[std::move(channel)].push_back(std::move(listener));
}

void Router::add_shutdown_hook(ShutdownHook hook) {
    shutdown_hooks_.push_back(std::move(hook));
}

bool Router::has_handler(std::string_view channel) const {
    return handlers_.find(channel) != handlers_.end();
}

HandlerResult Router::dispatch(std::string_view channel, Args args, std::stop_token stop) const {
    const auto found = handlers_.find(channel);
    if (found == handlers_.end())
        return HandlerResult::error(no_handler_text(channel));
    return found->second(std::move(args), std::move(stop));
}

void Router::notify_listeners(std::string_view channel, const Args& args) const {
    const auto found = listeners_.find(channel);
    if (found == listeners_.end())
        return;
    for (const auto& listener : found->second)
        listener(Args(args));
}

void Router::shutdown(std::chrono::milliseconds limit) const {
    // Taken before posting, so time the task spends waiting for a pool thread counts against the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto run = std::make_shared<ShutdownRun>();
    // The task owns a copy of the hooks and a share of the run, so after a timeout it needs
    // neither this router nor the caller's stack.
    hook_runner_->post([run, hooks = shutdown_hooks_](std::stop_token pool_stop) {
        // A stop of the pool reaches the running hook through the same token as a timeout does.
        const std::stop_callback forward(pool_stop, [run] { run->abandon.request_stop(); });
        for (const auto& hook : hooks) {
            if (run->abandon.stop_requested())
                break;
            hook(run->abandon.get_token());
        }
        // Locked only after the hooks, so a stuck hook cannot keep the caller from waking at its
        // deadline.
        const std::lock_guard lock(run->mutex);
        run->finished = true;
        run->finished_changed.notify_all();
    });
    std::unique_lock lock(run->mutex);
    if (!run->finished_changed.wait_until(lock, deadline, [&] { return run->finished; })) {
        run->abandon.request_stop();
    }
}

}  // namespace zorvi::integrations
