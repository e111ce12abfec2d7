// Creation times and canonical paths through statx and realpath.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "integrations/file_watcher/file_access.h"
#include "os/linux/errno_error.h"
#include "os/path_text.h"

namespace zorvi::file_watcher {

Result<os::FileTime, os::Error> creation_time(std::string_view path) {
    const std::string text(path);
    struct statx status {};
    if (::statx(AT_FDCWD, text.c_str(), 0, STATX_BTIME, &status) != 0)
        return fail(os::errno_error("stat", os::path_from_utf8(path)));
    if ((status.stx_mask & STATX_BTIME) == 0)
        return os::FileTime{0};
    return os::unix_epoch_file_time + static_cast<os::FileTime>(status.stx_btime.tv_sec) * 10'000'000 +
           status.stx_btime.tv_nsec / 100;
}

Result<std::string, os::Error> canonical_path_of(std::string_view path) {
    const std::string text(path);
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(text.c_str(), nullptr), &::free);
    if (!resolved)
        return fail(os::errno_error("realpath", os::path_from_utf8(path)));
    return os::path_to_utf8(std::filesystem::path(resolved.get()));
}

}  // namespace zorvi::file_watcher
