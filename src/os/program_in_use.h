// Whether a program file is being run. Windows refuses to delete a running program, but Linux lets its
// file be unlinked while the process goes on, so removing a program's folder asks this first. Blocking;
// any thread.
#pragma once

#include <filesystem>

namespace zorvi::os {

// True when the system refuses to open the file for writing because a process runs it (ETXTBSY on Linux,
// a sharing violation on Windows). False when it could be opened, and when the question cannot be answered
// (no such file, no write access): the caller's own removal then meets whatever holds the file. The file
// is opened without being truncated or changed.
[[nodiscard]] bool program_file_in_use(const std::filesystem::path& program);

}  // namespace zorvi::os
