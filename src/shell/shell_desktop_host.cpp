#include "shell/shell_desktop_host.h"

#include "shell/page_delivery.h"
#include "shell/shell_log.h"

namespace zorvi::shell {

window_shell::TaskDialogSpec task_dialog(const integrations::DialogSpec& spec) {
    using integrations::DialogKind;
    using window_shell::DialogIcon;
    DialogIcon icon = DialogIcon::none;
    switch (spec.kind) {
        case DialogKind::none:
            icon = DialogIcon::none;
            break;
        case DialogKind::info:
            icon = DialogIcon::information;
            break;
        case DialogKind::error:
            icon = DialogIcon::error;
            break;
        case DialogKind::question:
        case DialogKind::warning:
            icon = DialogIcon::warning;
            break;
    }
    return {spec.title, spec.heading, spec.text, spec.buttons, spec.default_button, spec.cancel_result, icon};
}

void ShellDesktopHost::emit_to_main(std::string_view channel, const integrations::Args& args) {
    dispatch_to_main(app_, channel, args);
}

void ShellDesktopHost::broadcast(std::string_view channel, const integrations::Args& args) {
    for (const auto& label : app_.windows.window_labels()) {
        if (label == "main" || label.starts_with("toolbar-"))
            dispatch_to_webview(app_, label, channel, args);
    }
}

std::size_t ShellDesktopHost::show_dialog(const integrations::DialogSpec& spec) {
    std::optional<std::string> owner;
    for (const auto& label : app_.windows.window_labels()) {
        if (app_.windows.is_focused(label).value_or(false)) {
            owner = label;
            break;
        }
    }
    if (!owner && app_.windows.has_window("main"))
        owner = "main";
    return app_.windows.show_task_dialog(task_dialog(spec), owner);
}

std::vector<std::string> ShellDesktopHost::window_titles() {
    return app_.windows.window_titles().value_or(std::vector<std::string>{});
}

void ShellDesktopHost::log(std::string_view message) {
    shell_log(message);
}

}  // namespace zorvi::shell
