// What the updater needs of the desktop shell: the running version and folders, the environment and
// arguments fixed at start, the shell log, the main page, and plain threads. The shell implements it over
// its application state; tests implement it with a recording fake. Every member may be called from any
// thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "os/environment.h"

namespace zorvi::updater {

class UpdaterHost {
  public:
    virtual ~UpdaterHost() = default;

    // The running stage two's own version text.
    [[nodiscard]] virtual std::string shell_version() const = 0;
    // The folder of the packaged policy file.
    [[nodiscard]] virtual std::filesystem::path resources_folder() const = 0;
    [[nodiscard]] virtual const os::EnvSnapshot& env() const = 0;
    // The command line, the program path first.
    [[nodiscard]] virtual std::vector<std::string> arguments() const = 0;
    // The production and pre-production desktop modes, the only ones in which updates run.
    [[nodiscard]] virtual bool release_mode() const = 0;
    // One line of the shell log; the message carries its "[updater] " prefix.
    virtual void log(std::string_view message) const = 0;
    // One message to the main window's page; nothing happens when there is none.
    virtual void dispatch_to_main(std::string_view channel, Json arguments) const = 0;
    // Runs the body on a new thread of its own, which the host never joins.
    virtual void start_thread(std::function<void()> body) const = 0;
};

}  // namespace zorvi::updater
