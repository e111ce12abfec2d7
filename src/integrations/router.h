// The tables through which the page reaches the integrations: invoke channels with one handler each, send
// channels with any number of listeners, and the hooks that run when the program exits.
//
// Threads: the tables are filled by one thread while the integrations are set up, before the router is
// shared; afterwards they are only read, without a lock, and every other operation may be called from any
// thread at once. Handlers and listeners must therefore be callable concurrently.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/task_pool.h"
#include "integrations/handler_result.h"

namespace zorvi::integrations {

// Answers one invoke call. A blocking function: it runs on a thread of its own and may wait; `stop` is
// set when the program no longer wants the answer.
using ChannelHandler = std::function<HandlerResult(Args args, std::stop_token stop)>;
// Takes one send; runs synchronously on the sender's thread and answers nothing.
using ChannelListener = std::function<void(Args args)>;
// Releases what an integration holds at exit. It may be run twice in one run, and must give up its waits
// when `stop` is set: a hook still running at the shutdown deadline is abandoned, never waited for.
using ShutdownHook = std::function<void(std::stop_token stop)>;

// The error text of a channel that nobody handles: No handler registered for '<channel>'.
[[nodiscard]] std::string no_handler_text(std::string_view channel);

class Router {
  public:
    Router();

    // Adds the handler of one invoke channel. Registering a name twice is a programming fault that ends
    // the process with "a handler for '<name>' is already registered".
    void register_handler(std::string channel, ChannelHandler handler);
    // Appends a listener to a send channel; a listener added twice is called twice.
    void listen(std::string channel, ChannelListener listener);
    void add_shutdown_hook(ShutdownHook hook);

    [[nodiscard]] bool has_handler(std::string_view channel) const;

    // The handler's answer, on the calling thread; the no-handler error text for an unknown channel.
    // Channel names are matched exactly, case included.
    [[nodiscard]] HandlerResult dispatch(std::string_view channel, Args args, std::stop_token stop) const;

    // Calls every listener of the channel in registration order, each with its own copy of `args`, one
    // after the other on the calling thread. A channel without listeners does nothing.
    void notify_listeners(std::string_view channel, const Args& args) const;

    // Runs the shutdown hooks in registration order, each to its end before the next, and returns when
    // the last has finished or `limit` has passed since the call, whichever comes first. At the limit the
    // running hook is told to stop and left to end on its own thread; later hooks are not called.
    void shutdown(std::chrono::milliseconds limit) const;

  private:
    std::map<std::string, ChannelHandler, std::less<>> handlers_;
    std::map<std::string, std::vector<ChannelListener>, std::less<>> listeners_;
    std::vector<ShutdownHook> shutdown_hooks_;
    // Runs the hooks, so that a stuck one holds a pool thread and never the caller.
    std::shared_ptr<TaskPool> hook_runner_;
};

}  // namespace zorvi::integrations
