/*
 * Carries a quit from the request to the end of the event loop. An atomic flag admits one flow at
 * a time, which runs on a detached thread so that the event loop stays free while it waits for the
 * dialog and the page. Both questions come before anything is closed, so a cancelled quit only has
 * to clear the flag. After them the steps cannot be undone, and a failed relaunch is logged
 * without stopping the quit.
 */
#include "shell/quit_flow.h"

#include <thread>

#include "os/file_system.h"
#include "os/path_text.h"
#include "os/process.h"
#include "release/version_folders.h"
#include "shell/page_delivery.h"
#include "shell/shell_log.h"
#include "shell/toolbar/toolbar_channel.h"

namespace zorvi::shell {
namespace {

// The order of the buttons matters: the flow goes on only for index 1, "Close Zorvi", and takes
// any other result as keeping the program open.
window_shell::TaskDialogSpec toolbar_confirmation() {
    return {"Close Zorvi?",
            "You have open toolbar windows.",
            "Closing Zorvi will also close these windows. Active recordings and unsaved work may be lost. "
            "Keep Zorvi "
            "open to finish recording and save your work.",
            {"Keep Zorvi open", "Close Zorvi"},
            0,
            0,
            window_shell::DialogIcon::warning};
}

// True when the main page refuses to unload. The page answers with bridge_close_verdict; silence is no
// veto after the wait, and a question that cannot be asked, or a page without the bridge, is no veto at once.
bool main_page_vetoes(ShellApp& app, bool restart) {
    if (!app.windows.has_window("main"))
        return false;
    // Shared with the script's callback, which may still run after the wait has timed out and this
    // function has returned.
    auto channel = std::make_shared<VerdictChannel>();
    // Set before the question is sent, so that even an immediate verdict finds the channel.
    app.state.set_close_verdict(channel);
    const auto asked = app.windows.evaluate_script("main", close_verdict_question(restart),
                                                   [channel](Result<std::string> answer) {
                                                       // A page without the bridge will send no verdict, so
                                                       // the callback sends one itself and ends the wait
                                                       // early.
                                                       if (answer && *answer == no_bridge_answer)
                                                           channel->send(false);
                                                   });
    const bool vetoed = asked && channel->wait_for(app.limits.close_verdict_wait).value_or(false);
    app.state.set_close_verdict(nullptr);
    return vetoed;
}

void relaunch(ShellApp& app) {
    const auto target = relaunch_target(app.state);
    // Released before the new process starts; otherwise that process could find this one still
    // holding the instance, hand its start over and exit.
    app.windows.release_single_instance();
    if (!target) {
        shell_log("relaunch: no launcher or stage two found");
        return;
    }
    os::ProcessOptions options;
    options.program = target->program;
    options.error = os::StandardStream::inherit;
    if (target->set_mode) {
        std::vector<std::pair<std::string, std::string>> environment(app.state.env.begin(),
                                                                     app.state.env.end());
        // The old entry goes first, so the variable appears once, with the current mode.
        std::erase_if(environment, [](const auto& entry) { return entry.first == "ZORVI_DESKTOP_MODE"; });
        environment.emplace_back("ZORVI_DESKTOP_MODE",
                                 std::string(integrations::desktop_mode_name(app.state.origins.mode)));
        options.environment = std::move(environment);
    }
    auto started = os::Process::start(options);
    if (!started) {
        shell_log("relaunch failed: " + started.error().message);
        return;
    }
    started->release();
    shell_log("relaunching through " + os::path_to_utf8(target->program));
}

void quit_flow_thread(ShellApp& app, bool restart) {
    if (toolbars_hold_quit(app)) {
        const auto owner = app.windows.has_window("main") ? std::optional<std::string>("main") : std::nullopt;
        if (app.windows.show_task_dialog(toolbar_confirmation(), owner) != 1) {
            shell_log("quit cancelled: Keep Zorvi open");
            // Without this reset start_quit would ignore every later request.
            app.state.quitting = false;
            return;
        }
    }
    if (main_page_vetoes(app, restart)) {
        shell_log("quit cancelled: the page refused to unload");
        app.state.quitting = false;
        return;
    }
    shell_log(std::string("quitting (") + (restart ? "Relaunch" : "Nothing") + ")");
    close_toolbars_for_quit(app);
    shutdown_integrations_blocking(app);
    // Must come before windows.quit: once the event loop ends, shell_main ends the process, and
    // this detached thread with it.
    if (restart)
        relaunch(app);
    app.windows.quit(0);
}

}  // namespace

void start_quit(ShellApp& app, bool restart) {
    // The exchange tests and sets in one step, so of two simultaneous callers only one starts a
    // thread.
    if (app.state.quitting.exchange(true))
        return;
    // The reference stays valid because shell_main keeps app on its stack until it ends the
    // process.
    std::thread([&app, restart] { quit_flow_thread(app, restart); }).detach();
}

void shutdown_integrations_blocking(ShellApp& app) {
    if (const auto integrations = app.state.integrations())
        integrations->shutdown(app.limits.integrations_shutdown);
}

std::optional<RelaunchTarget> relaunch_target(const AppState& state) {
    if (const auto launcher = release::env_value(state.env, "ZORVI_DESKTOP_BOOTSTRAPPER")) {
        // The variable can outlive the file: when the launcher is gone, the search falls through
        // to the installed versions.
        if (os::file_info(*launcher))
            return RelaunchTarget{*launcher, false};
    }
    const auto installed = release::list_installed_stage_two(release::stage_two_root(state.env));
    if (installed.empty())
        return std::nullopt;
    return RelaunchTarget{installed.front().exe_path, true};
}

}  // namespace zorvi::shell
