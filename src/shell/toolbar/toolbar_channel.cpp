/*
 * Carries toolbar work from the calling thread to the event loop, so that toolbar state is handled
 * on one thread. The public functions wrap their work in on_loop and choose their own answer for
 * when no value comes back; a configuration send is posted without waiting.
 */
#include "shell/toolbar/toolbar_channel.h"

#include <future>
#include <memory>

#include "shell/toolbar/toolbars.h"

namespace zorvi::shell {
namespace {

// Runs `work` on the loop thread and waits for its result; none when the loop dropped it.
template <class Work>
auto on_loop(ShellApp& app, Work work) -> std::optional<decltype(work())> {
    using Value = decltype(work());
    // Posting from the loop thread and then waiting would block the very thread that has to run
    // the work.
    if (app.windows.on_loop_thread())
        return work();
    auto promise = std::make_shared<std::promise<Value>>();
    auto future = promise->get_future();
    if (!app.windows.post([promise, work = std::move(work)]() mutable { promise->set_value(work()); }))
        return std::nullopt;
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The loop ended with the work still queued.
        return std::nullopt;
    }
}

}  // namespace

integrations::HandlerResult toolbar_invoke(ShellApp& app, const std::string& label, const Json& data,
                                           std::optional<double> at) {
    auto reply = on_loop(app, [&app, label, data, at] { return handle_toolbar_call(app, label, data, at); });
    if (!reply)
        return integrations::HandlerResult::undefined();
    // Shown only after on_loop has returned, so the modal wait falls on the caller and the loop
    // keeps running. The button pressed is ignored; the result was settled before.
    if (reply->dialog)
        (void)app.windows.show_task_dialog(reply->dialog->spec, reply->dialog->owner);
    return std::move(reply->result);
}

bool toolbar_send(ShellApp& app, const std::string& channel, const Json& data) {
    if (channel == "config") {
        // `data` is copied because this function returns before the loop applies it; `app` is held
        // by reference and must outlive the posted work.
        app.windows.post([&app, data] { apply_toolbar_config(app, data); });
        return true;
    }
    return on_loop(app, [&app, channel, data] { return relay_toolbar_answer(app, channel, data); })
        .value_or(false);
}

bool toolbars_hold_quit(ShellApp& app) {
    return on_loop(app, [&app] { return has_open_action_toolbar(app); }).value_or(false);
}

// The lambda returns a dummy true because on_loop wraps the result in std::optional, which cannot
// hold void.
void close_toolbars_for_quit(ShellApp& app) {
    (void)on_loop(app, [&app] {
        destroy_all_toolbars(app);
        return true;
    });
}

}  // namespace zorvi::shell
