// The launcher's log: each message goes to standard error as "[launcher] message" and, once the log file
// is set, is appended to it with the Unix time in seconds. Logging never fails and never stops the
// launcher. One thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "os/clock.h"

namespace zorvi::launcher {

// A log larger than this is moved aside at start.
inline constexpr std::uintmax_t log_rotation_size = 262144;

class LauncherLog {
  public:
    explicit LauncherLog(const os::Clock& clock) : clock_(clock) {}

    // Creates the logs folder, moves a log above the rotation size to launcher.old.log, and sends later
    // messages to launcher.log as well. Failures are ignored.
    void open(const std::filesystem::path& logs_folder);

    // The file is opened and closed for every message, so that nothing holds it between messages.
    void write(std::string_view message);

  private:
    const os::Clock& clock_;
    std::optional<std::filesystem::path> file_;
};

}  // namespace zorvi::launcher
