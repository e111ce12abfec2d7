#include "shell/shell_log.h"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

namespace zorvi::shell {
namespace {

std::mutex process_log_mutex;
std::unique_ptr<LogFile> process_log;  // set once; never replaced

LogFile* opened_log() {
    const std::lock_guard lock(process_log_mutex);
    return process_log.get();
}

}  // namespace

LogFile::LogFile(const std::filesystem::path& folder)
    : path_(folder / "shell.log"), old_path_(folder / "shell.old.log") {
    (void)os::create_folders(folder);
    if (const auto info = os::file_info(path_); info && info->size > rotate_above)
        (void)os::rename(path_, old_path_);
    auto file = os::File::open_for_appending(path_);
    if (!file)
        return;
    file_ = std::move(*file);
    written_ = file_.size().value_or(0);
}

bool LogFile::is_open() const {
    const std::lock_guard lock(mutex_);
    return file_.is_open();
}

void LogFile::write(std::string_view message, std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::string line = fmt::format("{} {}\n", seconds < 0 ? 0 : seconds, message);
    const std::lock_guard lock(mutex_);
    if (!file_.is_open())
        return;
    if (written_ > rotate_above) {
        (void)os::rename(path_, old_path_);
        // Without a fresh file the open handle, which now names the old file, goes on.
        if (auto fresh = os::File::open_for_appending(path_))
            file_ = std::move(*fresh);
        written_ = 0;
    }
    if (file_.write(line))
        written_ += line.size();
}

void open_shell_log(const std::filesystem::path& data_root) {
    auto log = std::make_unique<LogFile>(data_root / "logs");
    const std::lock_guard lock(process_log_mutex);
    if (!process_log)
        process_log = std::move(log);
}

void shell_log(std::string_view message) {
    const std::string line = fmt::format("[shell] {}\n", message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (LogFile* log = opened_log())
        log->write(message, std::chrono::system_clock::now());
}

}  // namespace zorvi::shell
