/*
 * Sends each message to standard error and, once open() has set the path, appends it to the log
 * file, dropping errors on the way.
 */
#include "launcher/launcher_log.h"

#include <fmt/format.h>

#include "os/file_system.h"
#include "os/user_messages.h"

namespace zorvi::launcher {

void LauncherLog::open(const std::filesystem::path& logs_folder) {
    (void)os::create_folders(logs_folder);
    std::filesystem::path file = logs_folder / "launcher.log";
    // A missing file has no info and is not renamed, and one of exactly 262144 bytes stays. The
    // size is checked only here, so a log can outgrow the limit during a run.
    if (auto info = os::file_info(file); info && info->size > log_rotation_size) {
        (void)os::rename(file, logs_folder / "launcher.old.log");
    }
    file_ = file;
}

void LauncherLog::write(std::string_view message) {
    (void)os::write_standard_error(fmt::format("[launcher] {}\n", message));
    if (!file_) {
        return;
    }
    auto file = os::File::open_for_appending(*file_);
    if (!file) {
        return;
    }
    // A clock set before 1970 gives a negative count, which is written as 0.
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
    (void)file->write(fmt::format("{} {}\n", seconds < 0 ? 0 : seconds, message));
}

}  // namespace zorvi::launcher
