#include "shell/shell_channels.h"

#include <thread>

#include "shell/channel_answers.h"
#include "shell/deep_links.h"
#include "shell/notifications.h"
#include "shell/page_delivery.h"
#include "shell/quit_flow.h"
#include "shell/shell_log.h"
#include "shell/toolbar/toolbar_channel.h"

namespace zorvi::shell {
namespace {

using integrations::HandlerResult;

constexpr std::string_view updates_unavailable = "Updates are not available in this build.";

std::filesystem::path asset_path(const ShellApp& app, std::string_view name) {
    return app.state.resources_folder / "assets" / name;
}

void deliver_link(ShellApp& app, const std::string& link) {
    if (const auto event = link_event(link, app.state.origins.app_url)) {
        dispatch_to_main(app, event->channel, {event->argument});
    }
}

}  // namespace

std::optional<HandlerResult> shell_invoke(ShellApp& app, const std::string& label, std::string_view channel,
                                          const Json& data) {
    if (channel == "misc") {
        return HandlerResult::value(misc_action(data, [&app](bool manual) {
            return app.updates ? app.updates->check_for_update(manual)
                               : Json::object({{"status", "unavailable"}});
        }));
    }
    if (channel == "notification") {
        show_page_notification(app, data);
        return HandlerResult::undefined();
    }
    if (channel == "silentNotification" || channel == "emptyNotifications") {
        set_unread_overlay(app, channel == "silentNotification");
        return HandlerResult::undefined();
    }
    if (channel == "selectFolder")
        return HandlerResult::value(picked_folders(app.windows.pick_folder(label)));
    if (channel == "registeredClickEvents") {
        if (const auto link = app.state.take_pending_click())
            deliver_link(app, *link);
        return HandlerResult::undefined();
    }
    if (channel == "desktop-status") {
        if (!app.updates)
            return HandlerResult::error(std::string(updates_unavailable));
        return HandlerResult::value(app.updates->desktop_status());
    }
    if (channel == "desktop-set-debug-tools") {
        const auto enabled = parse_debug_tools_args(data);
        if (!enabled)
            return HandlerResult::error(enabled.error());
        return HandlerResult::value(set_devtools(app, *enabled));
    }
    if (channel == "desktop-set-update-channel") {
        if (!app.updates)
            return HandlerResult::error(std::string(updates_unavailable));
        auto answer = app.updates->set_update_channel(data);
        if (!answer)
            return HandlerResult::error(answer.error());
        return HandlerResult::value(std::move(*answer));
    }
    // "toolbar" is answered before this, with the call's time stamp (toolbar_channel.h).
    return std::nullopt;
}

bool shell_send(ShellApp& app, std::string_view channel, const Json& data) {
    if (channel == "exit_app" || channel == "restart_app") {
        start_quit(app, channel == "restart_app");
        return true;
    }
    if (channel == "app_version") {
        dispatch_to_main(app, "app_version", {Json::object({{"version", app.state.shell_version}})});
        return true;
    }
    if (channel == "asarHotUpdate") {
        if (app.updates) {
            std::thread([updates = app.updates] { (void)updates->check_for_update(false); }).detach();
        }
        return true;
    }
    // "config" and the answers to toolbar requests.
    return toolbar_send(app, std::string(channel), data);
}

void show_page_notification(ShellApp& app, const Json& data) {
    const std::string title = array_text_at(data, 0);
    const std::string body = array_text_at(data, 1);
    const std::string kind = array_text_at(data, 2);
    const std::filesystem::path image = asset_path(app, "app-icon.png");
    const std::string source = image_source(image);

    window_shell::Notification notification;
    notification.title = title;
    notification.body = body;
    notification.image_path = image.string();
    if (kind == "mdt") {
        set_unread_overlay(app, true);
        const Json* message = data.is_array() && data.size() > 3 ? &data[3] : nullptr;
        const std::string link = message_link(message);
        notification.silent = true;
        notification.link = link;
        notification.toast_document = message_toast_xml(title, body, source, link);
    } else {
        notification.toast_document = ordinary_toast_xml(title, body, source);
        notification.on_activated = [&app, kind] {
            show_main(app);
            if (!kind.empty())
                dispatch_to_main(app, "desktop_click", {Json::array({kind})});
        };
    }
    if (auto shown = app.windows.show_notification(std::move(notification)); !shown) {
        shell_log("notification failed: " + shown.error());
    }
}

void set_unread_overlay(ShellApp& app, bool on) {
    if (!app.windows.has_window("main"))
        return;
    std::optional<std::filesystem::path> icon;
    if (on) {
        // An unreadable icon clears the mark rather than setting it.
        const auto path = asset_path(app, "red_dot.ico");
        if (std::filesystem::exists(path))
            icon = path;
    }
    (void)app.windows.set_overlay_icon("main", icon);
}

}  // namespace zorvi::shell
