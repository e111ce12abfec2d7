/*
 * Implements file and folder operations with POSIX calls and reports failures through errno_error,
 * or through system_error where Windows has a different word for the case. The four ways to open a
 * File share open_path; the File then keeps the descriptor in handle_ and the path for its error
 * texts. The folder functions work on paths alone and share kind_of and file_time_of, so a single
 * query and a listing describe a file alike.
 */
#include "os/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "os/linux/descriptor.h"
#include "os/linux/errno_error.h"

namespace zorvi::os {
namespace {

// The umask still removes bits: under 022 a new file gets 0644. A new folder is closed to group
// and others whatever the umask.
constexpr mode_t file_mode = 0666;
constexpr mode_t folder_mode = 0700;

// Counts in ticks of 100 nanoseconds: 1 second and 570 nanoseconds after the Unix epoch give
// unix_epoch_file_time plus 10,000,005. The odd 70 nanoseconds are dropped.
FileTime file_time_of(const struct timespec& when) {
    return unix_epoch_file_time + static_cast<FileTime>(when.tv_sec) * 10'000'000 + when.tv_nsec / 100;
}

// Devices, sockets and pipes count as other, and so does a link whose status was read without
// following it.
FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileKind::file;
    }
    if (S_ISDIR(mode)) {
        return FileKind::folder;
    }
    return FileKind::other;
}

// The caller chooses what is described: a status from stat is the target's, one from lstat is the
// link's own. Only the latter can set is_link.
FileInfo info_of(const struct stat& status) {
    FileInfo info;
    info.kind = kind_of(status.st_mode);
    info.is_link = S_ISLNK(status.st_mode);
    info.size = static_cast<std::uint64_t>(status.st_size);
    info.write_time = file_time_of(status.st_mtim);
    // Compares with the effective user, whose rights the kernel applies to file access, not the
    // real one.
    info.owned_by_current_user = status.st_uid == geteuid();
    return info;
}

Result<int, Error> open_path(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        // O_CLOEXEC is set as part of the open, so a child started by another thread at that
        // moment cannot inherit the descriptor. file_mode matters only when the flags contain
        // O_CREAT.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, file_mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(errno_error("open", path));
    }
    return fd;
}

// Lets unique_ptr close the directory on each return path of the listing functions.
struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

Result<File, Error> File::open_for_reading(const std::filesystem::path& path) {
    auto fd = open_path(path, O_RDONLY);
    if (!fd) {
        return fail(fd.error());
    }
    File file(*fd, path);
    // Windows refuses to open a folder as a file; so does this layer.
    struct stat status {};
    // Linux lets a folder be opened with O_RDONLY, so the open alone does not reveal it. If fstat
    // itself fails, the file is still returned.
    if (::fstat(*fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        return fail(system_error(win_error::access_denied, "open", path));
    }
    return file;
}

Result<File, Error> File::create(const std::filesystem::path& path) {
    // O_TRUNC empties an existing file during the open, before anything has been written.
    auto fd = open_path(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) {
        return fail(fd.error());
    }
    return File(*fd, path);
}

Result<File, Error> File::create_new(const std::filesystem::path& path) {
    // O_EXCL makes the test for the name and the creation one step, so of two processes racing for
    // a name only one succeeds. The other gets EEXIST, reported as file_exists.
    auto fd = open_path(path, O_WRONLY | O_CREAT | O_EXCL);
    if (!fd) {
        return fail(fd.error());
    }
    return File(*fd, path);
}

Result<File, Error> File::open_for_appending(const std::filesystem::path& path) {
    // With O_APPEND the kernel moves to the end for each write, even when another process has
    // lengthened the file since.
    auto fd = open_path(path, O_WRONLY | O_CREAT | O_APPEND);
    if (!fd) {
        return fail(fd.error());
    }
    return File(*fd, path);
}

// Makes one successful read, which may return fewer bytes than out can hold. For a non-empty out,
// 0 means the end of the file.
Result<std::size_t, Error> File::read(std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t count = ::read(fd_of(handle_), out.data(), out.size());
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return fail(errno_error("read", path_));
        }
    }
}

Result<void, Error> File::write(std::span<const std::uint8_t> bytes) {
    // One call may take only part of the data: if 4,096 of 10,000 bytes are taken, the loop goes
    // on with the other 5,904. An empty span succeeds without a call. After an error, earlier
    // parts may already be in the file.
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd_of(handle_), bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_error("write", path_));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return {};
}

Result<void, Error> File::write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void, Error> File::sync() {
    // write only hands the bytes to the kernel; fsync waits until they have been passed on to the
    // storage device.
    if (::fsync(fd_of(handle_)) != 0) {
        return fail(errno_error("fsync", path_));
    }
    return {};
}

bool File::is_disk_file() const {
    struct stat status {};
    // A failed fstat answers false, so the caller cannot tell it from a pipe or a terminal.
    return ::fstat(fd_of(handle_), &status) == 0 && S_ISREG(status.st_mode);
}

Result<std::uint64_t, Error> File::size() const {
    struct stat status {};
    if (::fstat(fd_of(handle_), &status) != 0) {
        return fail(errno_error("fstat", path_));
    }
    return static_cast<std::uint64_t>(status.st_size);
}

void File::close() {
    // The exchange clears handle_ before the descriptor is closed, so a second call does nothing
    // and cannot close a number that has been given out again.
    if (handle_ != no_handle) {
        ::close(fd_of(std::exchange(handle_, no_handle)));
    }
}

Result<FileInfo, Error> file_info(const std::filesystem::path& path) {
    struct stat status {};
    // stat follows links, so is_link stays false here and a link without a target fails with
    // file_not_found.
    if (::stat(path.c_str(), &status) != 0) {
        return fail(errno_error("stat", path));
    }
    return info_of(status);
}

Result<FileInfo, Error> link_info(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return fail(errno_error("lstat", path));
    }
    FileInfo info = info_of(status);
    // For a link, kind describes the target, while size, time and owner remain those of the link.
    // A link whose target cannot be reached gets kind other instead of an error.
    if (info.is_link) {
        struct stat target {};
        info.kind = ::stat(path.c_str(), &target) == 0 ? kind_of(target.st_mode) : FileKind::other;
    }
    return info;
}

Result<void, Error> create_folder(const std::filesystem::path& path) {
    // mkdir makes one level only; a missing parent fails with ENOENT.
    if (::mkdir(path.c_str(), folder_mode) != 0) {
        // CreateDirectoryW's word for a taken name.
        return fail(errno == EEXIST ? system_error(win_error::already_exists, "mkdir", path)
                                    : errno_error("mkdir", path));
    }
    return {};
}

Result<std::vector<FolderEntry>, Error> list_folder(const std::filesystem::path& path) {
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(path.c_str()));
    if (!directory) {
        return fail(errno_error("scandir", path));
    }
    // Names are looked up relative to the open folder, so the lookups still reach it if path is
    // renamed meanwhile. The descriptor belongs to directory and must not be closed on its own.
    const int directory_fd = ::dirfd(directory.get());
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error, and it leaves errno alone at the
        // end. Without this reset, an old errno would turn a complete listing into a failure.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return fail(errno_error("scandir", path));
            }
            return entries;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat status {};
        if (::fstatat(directory_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // Removed since the listing named it.
        }
        FolderEntry listed{std::filesystem::path(std::string(name)), kind_of(status.st_mode),
                           S_ISLNK(status.st_mode), file_time_of(status.st_mtim)};
        // Same rule as in link_info: the kind comes from the target, and the time stays the link's
        // own.
        if (listed.is_link) {
            struct stat target {};
            listed.kind = ::fstatat(directory_fd, entry->d_name, &target, 0) == 0 ? kind_of(target.st_mode)
                                                                                  : FileKind::other;
        }
        entries.push_back(std::move(listed));
    }
}

// Needs no status call for each name, unlike list_folder, so an entry that vanishes during the
// listing may still be returned.
Result<std::vector<std::filesystem::path>, Error> list_folder_names(const std::filesystem::path& path) {
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(path.c_str()));
    if (!directory) {
        return fail(errno_error("scandir", path));
    }
    std::vector<std::filesystem::path> names;
    for (;;) {
        // Cleared for the same reason as in list_folder: only errno separates the end from an
        // error.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return fail(errno_error("scandir", path));
            }
            return names;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(std::string(name));
        }
    }
}

Result<void, Error> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return fail(errno_error("unlink", path));
    }
    return {};
}

Result<void, Error> remove_empty_folder(const std::filesystem::path& path) {
    if (::rmdir(path.c_str()) != 0) {
        // RemoveDirectoryW's word for a path that is not a folder.
        return fail(errno == ENOTDIR ? system_error(win_error::directory, "rmdir", path)
                                     : errno_error("rmdir", path));
    }
    return {};
}

Result<void, Error> remove_link(const std::filesystem::path& path) {
    // unlink removes the link itself and leaves its target, even when the target is a folder.
    return remove_file(path);
}

Result<void, Error> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    // An existing file at the new name is replaced in one step. A move to another file system
    // fails with EXDEV, reported as not_same_device. The error names only the source.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return fail(errno_error("rename", from));
    }
    return {};
}

Result<void, Error> set_write_time(const std::filesystem::path& path, FileTime when) {
    const FileTime since_epoch = when - unix_epoch_file_time;
    auto seconds = since_epoch / 10'000'000;
    auto remainder = since_epoch % 10'000'000;
    // Division rounds toward zero, but tv_nsec must not be negative. One tick before 1970 gives 0
    // seconds and remainder -1, which becomes second -1 and 9,999,999 ticks, or 999,999,900
    // nanoseconds.
    if (remainder < 0) {
        remainder += 10'000'000;
        --seconds;
    }
    // The first element is the access time, which UTIME_OMIT leaves as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), remainder * 100}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        return fail(errno_error("utime", path));
    }
    return {};
}

}  // namespace zorvi::os
