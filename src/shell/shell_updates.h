// The shell's side of the updater: the host through which the updater reaches the running program (its
// version, folders, environment, log and main page) and the update service the page's channels call.
// Made once by start-up after the application state and kept for the whole run; every member may be
// called from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell_app.h"
#include "updater/updater_host.h"

namespace zorvi::shell {

// The updater's view of the running shell. Holds a reference to the app, which outlives it.
class ShellUpdaterHost final : public updater::UpdaterHost {
  public:
    ShellUpdaterHost(ShellApp& app, std::vector<std::string> arguments)
        : app_(app), arguments_(std::move(arguments)) {}

    [[nodiscard]] std::string shell_version() const override;
    [[nodiscard]] std::filesystem::path resources_folder() const override;
    [[nodiscard]] const os::EnvSnapshot& env() const override;
    [[nodiscard]] std::vector<std::string> arguments() const override;
    [[nodiscard]] bool release_mode() const override;
    void log(std::string_view message) const override;
    // `arguments` is the JSON array of the message's arguments; anything else is sent as no arguments.
    void dispatch_to_main(std::string_view channel, Json arguments) const override;
    void start_thread(std::function<void()> body) const override;

  private:
    ShellApp& app_;
    std::vector<std::string> arguments_;
};

// The update service over the real updater, with Authenticode for the publisher the build names and the
// system clock. `arguments` is the command line, the program path first.
[[nodiscard]] std::shared_ptr<UpdateService> make_update_service(ShellApp& app,
                                                                 std::vector<std::string> arguments);

// The start-up line naming the stage-two feed that the policy selects:
// "[updater] stage two feed: <base>/latest.yml".
[[nodiscard]] std::string stage_two_feed_line(const AppState& state,
                                              const std::vector<std::string>& arguments);

// The background updater on a thread of its own for the rest of the process, which never joins it.
// Does nothing when the app has no update service.
void start_updater_thread(ShellApp& app);

}  // namespace zorvi::shell
