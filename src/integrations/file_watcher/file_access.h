// The file operations of the folder-watching module, behind one interface so that the module's logic can
// be driven over a stand-in file system. The running program has one implementation over the real disk.
// Every operation blocks and may be called from any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/error.h"
#include "os/file_time.h"

namespace zorvi::file_watcher {

struct FileStatus {
    std::uint64_t size = 0;
    // Milliseconds since 1970 with the sub-millisecond fraction of the system's file times.
    double mtime_ms = 0;
    double birthtime_ms = 0;
    // Neither flag is set for anything but a file or a folder (a device, a dangling link).
    bool is_file = false;
    bool is_directory = false;
};

class FileAccess {
  public:
    virtual ~FileAccess() = default;
    // The status of what the path names, links followed.
    [[nodiscard]] virtual Result<FileStatus, os::Error> stat(std::string_view path) const = 0;
    // The names of the folder's entries in the system's order; a failure on any entry fails the listing.
    [[nodiscard]] virtual Result<std::vector<std::string>, os::Error> read_dir(
        std::string_view path) const = 0;
    [[nodiscard]] virtual Result<std::string, os::Error> read_file(std::string_view path) const = 0;
    // Writes path + ".tmp" and renames it over path; the first error is returned.
    [[nodiscard]] virtual Result<void, os::Error> write_file(std::string_view path,
                                                             std::string_view bytes) const = 0;
    // The path with every link resolved, as text without the system's long-path prefix.
    [[nodiscard]] virtual Result<std::string, os::Error> canonical_path(std::string_view path) const = 0;
};

// The real file system.
[[nodiscard]] std::shared_ptr<const FileAccess> real_file_access();

// A file time as milliseconds since 1970, negative before it.
[[nodiscard]] double file_time_ms(os::FileTime time);

// Platform layer: the creation time of what the path names (links followed); 0 where the system keeps none.
[[nodiscard]] Result<os::FileTime, os::Error> creation_time(std::string_view path);
// Platform layer: the status of what the path names, links followed, its creation time included where the
// system keeps one (0 otherwise, or when only that could not be read). Fails as os::file_info does.
[[nodiscard]] Result<FileStatus, os::Error> file_status_of(std::string_view path);
// Platform layer: the canonical path as text, long-path prefixes already removed.
[[nodiscard]] Result<std::string, os::Error> canonical_path_of(std::string_view path);

// "\\?\UNC\server\x" becomes "\\server\x" and "\\?\C:\x" becomes "C:\x"; other texts are unchanged.
[[nodiscard]] std::string without_long_path_prefix(std::string_view path);

}  // namespace zorvi::file_watcher
