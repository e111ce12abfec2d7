// The desktop services the shell offers the integrations: events to the pages, native dialogs owned by the
// program's focused window, the desktop's window titles and the shell log. Any thread.
#pragma once

#include "integrations/desktop_host.h"
#include "shell/shell_app.h"

namespace zorvi::shell {

class ShellDesktopHost final : public integrations::DesktopHost {
  public:
    explicit ShellDesktopHost(ShellApp& app) : app_(app) {}

    void emit_to_main(std::string_view channel, const integrations::Args& args) override;
    void broadcast(std::string_view channel, const integrations::Args& args) override;
    std::size_t show_dialog(const integrations::DialogSpec& spec) override;
    [[nodiscard]] std::vector<std::string> window_titles() override;
    void log(std::string_view message) override;

  private:
    ShellApp& app_;
};

// The window shell's dialog for a dialog of the integrations; a question shows the warning icon.
[[nodiscard]] window_shell::TaskDialogSpec task_dialog(const integrations::DialogSpec& spec);

}  // namespace zorvi::shell
