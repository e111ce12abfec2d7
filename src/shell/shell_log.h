// The desktop program's one diagnostic trail: each message goes to standard error behind "[shell] " and,
// once start-up has opened it, into logs/shell.log under the data root as "<unix seconds> <message>". The
// file is moved aside to shell.old.log once it passes 1 MiB, so at most two files exist. Logging never
// fails its caller. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "os/file_system.h"

namespace zorvi::shell {

// One log file with its rotation. Thread-safe: lines never interleave.
class LogFile {
  public:
    static constexpr std::uint64_t rotate_above = 1'048'576;

    // Creates `folder`, moves a shell.log larger than 1 MiB aside and opens shell.log for appending.
    // Without a file (the folder or file cannot be made) every write is dropped.
    explicit LogFile(const std::filesystem::path& folder);

    [[nodiscard]] bool is_open() const;
    // Appends "<seconds> <message>\n", moving the file aside first when more than 1 MiB has been counted.
    void write(std::string_view message, std::chrono::system_clock::time_point now);

  private:
    mutable std::mutex mutex_;
    std::filesystem::path path_;
    std::filesystem::path old_path_;
    os::File file_;
    std::uint64_t written_ = 0;
};

// Opens the process-wide log in <data root>/logs; the first opening wins.
void open_shell_log(const std::filesystem::path& data_root);

// Writes one message to standard error and, once opened, to the log file.
void shell_log(std::string_view message);

}  // namespace zorvi::shell
