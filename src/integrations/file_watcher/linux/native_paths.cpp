// File status and creation times through statx, canonical paths through realpath.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "integrations/file_watcher/file_access.h"
#include "os/linux/errno_error.h"
#include "os/path_text.h"

namespace zorvi::file_watcher {

namespace {

os::FileTime file_time_of(const struct statx_timestamp& when) {
    return os::unix_epoch_file_time + static_cast<os::FileTime>(when.tv_sec) * 10'000'000 +
           when.tv_nsec / 100;
}

}  // namespace

Result<os::FileTime, os::Error> creation_time(std::string_view path) {
    const std::string text(path);
    struct statx status {};
    if (::statx(AT_FDCWD, text.c_str(), 0, STATX_BTIME, &status) != 0)
        return fail(os::errno_error("stat", os::path_from_utf8(path)));
    if ((status.stx_mask & STATX_BTIME) == 0)
        return os::FileTime{0};
    return file_time_of(status.stx_btime);
}

Result<FileStatus, os::Error> file_status_of(std::string_view path) {
    // One call for what stat and the creation time would take two for: a folder scan asks this of every file.
    const std::string text(path);
    struct statx status {};
    if (::statx(AT_FDCWD, text.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return fail(os::errno_error("stat", os::path_from_utf8(path)));
    FileStatus result;
    result.size = status.stx_size;
    result.mtime_ms = file_time_ms(file_time_of(status.stx_mtime));
    result.is_file = S_ISREG(status.stx_mode);
    result.is_directory = S_ISDIR(status.stx_mode);
    if ((status.stx_mask & STATX_BTIME) != 0) {
        if (const os::FileTime created = file_time_of(status.stx_btime); created != 0)
            result.birthtime_ms = file_time_ms(created);
    }
    return result;
}

Result<std::string, os::Error> canonical_path_of(std::string_view path) {
    const std::string text(path);
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(text.c_str(), nullptr), &::free);
    if (!resolved)
        return fail(os::errno_error("realpath", os::path_from_utf8(path)));
    return os::path_to_utf8(std::filesystem::path(resolved.get()));
}

}  // namespace zorvi::file_watcher
