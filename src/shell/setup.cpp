#include "shell/setup.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/url.h"
#include "integrations/integrations.h"
#include "os/environment.h"
#include "os/file_system.h"
#include "os/known_folders.h"
#include "release/data_paths.h"
#include "release/ready_file.h"
#include "shell/deep_links.h"
#include "shell/page_delivery.h"
#include "shell/quit_flow.h"
#include "shell/shell_desktop_host.h"
#include "shell/shell_log.h"
#include "shell/shell_updates.h"
#include "shell/start_options.h"
#include "shell/toolbar/toolbars.h"
#include "shell/webview_handlers.h"
#include "shell/windows_registration.h"
#include "window_shell/png_image.h"

namespace zorvi::shell {
namespace {

[[noreturn]] void internal_fault(const std::string& message) {
    std::fputs((message + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

Result<void> create_tray(ShellApp& app) {
    window_shell::TraySpec tray;
    tray.id = "zorvi";
    tray.tooltip = "Zorvi";
    tray.menu = {{"show", "Show", true}, {"exit", "Exit", true}};
    tray.menu_on_left_click = false;
    tray.icon = app.state.default_icon;
    tray.on_menu = [&app](const std::string& item) {
        if (item == "show")
            show_main(app);
        if (item == "exit")
            start_quit(app, false);
    };
    tray.on_event = [&app](const window_shell::TrayEvent& event) {
        if (event.kind == window_shell::TrayEvent::Kind::click &&
            event.button == window_shell::TrayEvent::Button::left &&
            event.state == window_shell::TrayEvent::ButtonState::released) {
            show_main(app);
        }
    };
    return app.windows.create_tray(std::move(tray));
}

Result<RunningShell> setup_app(ShellApp& app, const std::string& start_url) {
    // Links and the start at sign-in go through the launcher, so only its starts in a release mode say so.
    if (const auto launcher = release::env_value(app.state.env, "ZORVI_DESKTOP_BOOTSTRAPPER");
        launcher && integrations::is_release_mode(app.state.origins.mode)) {
        register_url_scheme_and_autostart(*launcher);
    }

    integrations::IntegrationsConfig config;
    // Only a resources folder that ships the TWAIN workers is handed on: without one the TWAIN backend
    // looks for them its own way.
    if (os::exists(app.state.resources_folder / "twain"))
        config.resources_dir = app.state.resources_folder;
    config.mode = app.state.origins.mode;
    config.host = std::make_shared<ShellDesktopHost>(app);
    app.state.set_integrations(integrations::setup_integrations(std::move(config)));

    if (!Url::parse(start_url))
        return fail("the start URL " + start_url + " is no URL");
    window_shell::WindowSpec main = bridge_window_spec(app, "main", start_url);
    main.maximised = true;
    main.visible = true;
    main.handlers = main_window_handlers(app, start_url);
    if (auto built = app.windows.create_window(std::move(main)); !built)
        return fail(built.error());

    if (app.state.origins.mode != DesktopMode::production) {
        app.state.devtools_enabled.exchange(true);
        apply_devtools(app, "main", true, true);
    }
    enable_devtools_if_on(app, "main");

    app.windows.set_window_event_handler([&app](const window_shell::WindowEvent& event) {
        on_main_window_event(app, event);
        on_toolbar_window_event(app, event);
    });
    start_toolbar_preload(app);

    if (auto tray = create_tray(app); !tray)
        return fail(tray.error());

    if (integrations::is_release_mode(app.state.origins.mode))
        start_updater_thread(app);

    RunningShell running;
    running.presence = PresenceServer::start(allowed_origins(app.state.origins), app.state.shell_version);
    return running;
}

void shell_main() {
    // Every module writes its diagnostic lines to standard error, which the Windows C runtime buffers when
    // it is a file or a pipe: lines would wait there, and a program that is ended would lose them.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    const std::vector<std::string> arguments = os::command_line_arguments();
    const release::EnvSnapshot env = os::capture_environment();
    const auto launcher_folder = release::env_value(env, "ZORVI_DESKTOP_BOOTSTRAPPER_DIR");
    const auto mode_file = read_mode_file(
        launcher_folder ? std::optional<std::filesystem::path>(*launcher_folder) : std::nullopt);
    StartOptions options = start_options(arguments, env, mode_file);
    // The update switches obey the same rule as the mode and the host: a link cannot add them.
    const std::vector<std::string> steering = steering_arguments(arguments);
    for (const auto& line : options.early_log)
        shell_log(line);

    // The running program's own file, not argv[0]: a start by a bare or relative name from another folder
    // names no folder of the program. Without it, the fixed folder "resources" of the working folder.
    std::filesystem::path resources = "resources";
    if (const auto program = os::executable_path(); program && program->has_parent_path()) {
        if (auto own = release::resources_dir(program->parent_path()) / "resources"; os::exists(own))
            resources = std::move(own);
    }

    const std::filesystem::path data_root = release::data_root(env);
    open_shell_log(data_root);
    shell_log(fmt::format("Zorvi {} starting ({})", shell_version,
                          integrations::desktop_mode_name(options.origins.mode)));

    register_application_identity(resources / "assets" / "app-icon.png");

    // A missing or unreadable icon leaves windows and the tray without one; the start goes on.
    auto default_icon = window_shell::read_png_file(resources / "assets" / "app-icon.png");
    auto windows = window_shell::make_window_shell({"com.zorvihealth", "Zorvi", default_icon});
    if (!windows)
        internal_fault("the Zorvi desktop app could not start: " + windows.error());

    AppState state;
    state.origins = options.origins;
    state.shell_version = std::string(shell_version);
    state.resources_folder = resources;
    state.default_icon = std::move(default_icon);
    state.webview_data_dir = data_root.has_parent_path() ? data_root.parent_path() / "WebView" : "WebView";
    const std::string engine = (*windows)->engine_version();
    state.user_agent = user_agent(engine.empty() ? "0" : engine);
    state.browser_args = browser_arguments(options.origins);
    state.env = env;
    if (integrations::is_release_mode(state.origins.mode))
        shell_log(stage_two_feed_line(state, steering));
    state.set_pending_click(options.pending_click);

    TaskPool pool;
    ShellApp app{state, **windows, pool, nullptr, {}};
    app.updates = make_update_service(app, steering);

    // A launcher waiting for this start learns at once that the program runs when another copy does.
    const window_shell::InstanceSpec instance{"com.zorvihealth", data_root, std::chrono::milliseconds(5000)};
    const bool another_runs = app.windows.single_instance_held(instance);
    if (another_runs)
        release::signal_ready_file(env);

    window_shell::SecondStart own{arguments, std::filesystem::current_path().string()};
    const auto role =
        app.windows.claim_single_instance(instance, own, [&app](window_shell::SecondStart start) {
            focus_main(app);
            if (const auto link = find_deep_link(start.arguments)) {
                if (const auto event = link_event(*link, app.state.origins.app_url)) {
                    dispatch_to_main(app, event->channel, {event->argument});
                }
            }
        });
    if (role && *role == window_shell::InstanceRole::handed_over) {
        // The running copy has the arguments; a launcher waiting for this start counts it as started.
        if (!another_runs)
            release::signal_ready_file(env);
        std::exit(0);
    }
    // A second start ends whether or not the running copy took it: going on would make a second set of
    // windows, record-system clients and folder watchers beside the first.
    if (!role && (another_runs || app.windows.single_instance_held(instance))) {
        shell_log("second start: the running Zorvi did not take this start (" + role.error() +
                  "); this start ends");
        if (!another_runs)
            release::signal_ready_file(env);
        std::exit(0);
    }

    app.windows.set_close_request_handler([&app](const std::string& label) {
        if (label != "main")
            return false;
        start_quit(app, false);
        return true;
    });

    auto running = setup_app(app, options.start_url);
    if (!running)
        internal_fault("the Zorvi desktop app could not start: " + running.error());
    const int code = app.windows.run();
    shutdown_integrations_blocking(app);
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace zorvi::shell
