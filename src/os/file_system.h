// Files and folders through the system's own calls. On Windows every path goes to the system in its long
// form (\\?\), files are opened with explicit sharing modes, and times are the system's 100 ns file times;
// on Linux the same operations use open, stat and utimensat. Paths are std::filesystem::path; use
// os/path_text.h to turn them into UTF-8 and back.
//
// Every function blocks the calling thread and may be called from any thread. Each failure is an os::Error
// that keeps the Windows error number, the call's word and the path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/error.h"
#include "os/file_time.h"

namespace zorvi::os {

enum class FileKind { file, folder, other };

struct FileInfo {
    FileKind kind = FileKind::other;
    // The entry is a symbolic link or a junction. Only link_info() reports links; file_info() follows them.
    bool is_link = false;
    std::uint64_t size = 0;
    FileTime write_time = 0;
    // Linux: the entry's owner is the process's effective user. Windows: always set.
    bool owned_by_current_user = true;
};

struct FolderEntry {
    // The entry's own name, as the listing gave it (not valid Unicode, possibly).
    std::filesystem::path name;
    // For a link: the kind of the link itself on Windows (a folder link or junction is a folder), and of its
    // target on Linux (other when the target is missing). Either way is_link is set and nothing below a
    // link is ever walked into.
    FileKind kind = FileKind::other;
    bool is_link = false;
    FileTime write_time = 0;
};

// An open file. Owns the handle; closing happens on destruction. One thread at a time.
class File {
  public:
    // Reading, sharing read, write and delete with other programs.
    [[nodiscard]] static Result<File, Error> open_for_reading(const std::filesystem::path& path);
    // Writing, creating the file or truncating it, sharing read and delete.
    [[nodiscard]] static Result<File, Error> create(const std::filesystem::path& path);
    // Writing a new file; fails with an already-existing error when the name is taken.
    [[nodiscard]] static Result<File, Error> create_new(const std::filesystem::path& path);
    // Appending, creating the file when missing, sharing read, write and delete.
    [[nodiscard]] static Result<File, Error> open_for_appending(const std::filesystem::path& path);

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    [[nodiscard]] bool is_open() const;
    // Whether the handle is a file on a disk: not a device (NUL, CON, a serial port), pipe or folder.
    [[nodiscard]] bool is_disk_file() const;

    // Reads up to out.size() bytes; 0 means the end of the file. An interrupted read is repeated.
    [[nodiscard]] Result<std::size_t, Error> read(std::span<std::uint8_t> out);
    // Writes every byte, resuming short writes.
    [[nodiscard]] Result<void, Error> write(std::span<const std::uint8_t> bytes);
    [[nodiscard]] Result<void, Error> write(std::string_view bytes);
    // Flushes the file's data to the storage device.
    [[nodiscard]] Result<void, Error> sync();
    [[nodiscard]] Result<std::uint64_t, Error> size() const;
    void close();

  private:
    File(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

    static constexpr std::intptr_t no_handle = -1;
    std::intptr_t handle_ = no_handle;
    std::filesystem::path path_;
};

// Metadata of the entry a path names, following links. Fails when nothing is there.
[[nodiscard]] Result<FileInfo, Error> file_info(const std::filesystem::path& path);
// Metadata of the entry itself, without following a final link.
[[nodiscard]] Result<FileInfo, Error> link_info(const std::filesystem::path& path);
// Whether the metadata of the path (links followed) can be read.
[[nodiscard]] bool exists(const std::filesystem::path& path);

// The whole file. Fails when it cannot be opened or read, or is larger than `limit` bytes
// (file_too_large), so that outside files never cause an unbounded allocation. Anything but a file on a
// disk fails with invalid_parameter before a byte is read: a device's read may wait forever.
[[nodiscard]] Result<std::string, Error> read_file(const std::filesystem::path& path,
                                                   std::uint64_t limit = 256ull << 20);

// Creates or truncates the file in place and writes the bytes. A reader may see it half written.
[[nodiscard]] Result<void, Error> write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes the bytes to a new file with a unique temporary name in the same folder, flushes it, and renames it
// over `path`, so that a reader sees either the old file or the whole new one. The temporary file is
// removed when any step fails.
[[nodiscard]] Result<void, Error> write_file_atomically(const std::filesystem::path& path,
                                                        std::string_view bytes);

// Creates one folder (private to the user on Linux: mode 0700). Fails with an already-existing error when
// the name is taken, and when the parent is missing.
[[nodiscard]] Result<void, Error> create_folder(const std::filesystem::path& path);

// Creates the folder and its missing parents. Succeeds when the folder already exists; fails when the path
// or a parent is something other than a folder.
[[nodiscard]] Result<void, Error> create_folders(const std::filesystem::path& path);

// Creates the folder (its parent must exist) or accepts an existing one only when it is a real folder, not a
// link, that belongs to the current user: the form for folders in a shared temporary folder. Fails with
// access_denied otherwise.
[[nodiscard]] Result<void, Error> create_private_folder(const std::filesystem::path& path);

// The entries of a folder in the system's listing order, without "." and "..". An empty drive root is an
// empty folder.
[[nodiscard]] Result<std::vector<FolderEntry>, Error> list_folder(const std::filesystem::path& path);
// The names alone of the same entries, for callers that look at few of them: on Linux this reads no entry's
// status.
[[nodiscard]] Result<std::vector<std::filesystem::path>, Error> list_folder_names(
    const std::filesystem::path& path);

// Removes a file, or a link of any kind without touching its target.
[[nodiscard]] Result<void, Error> remove_file(const std::filesystem::path& path);
// Removes an empty folder.
[[nodiscard]] Result<void, Error> remove_empty_folder(const std::filesystem::path& path);
// Removes a link (symbolic link or junction) itself, whatever it points to.
[[nodiscard]] Result<void, Error> remove_link(const std::filesystem::path& path);

// Removes a folder and everything below it. A link or junction met on the way (or named by `path`) is
// removed itself; what it points to is never entered. Stops at the first entry that cannot be removed and
// returns that error: whatever was removed before stays removed. A missing path fails with not-found; a
// path naming a file fails with the "directory" error.
[[nodiscard]] Result<void, Error> remove_tree(const std::filesystem::path& path);

// Renames or moves a file or folder. An existing file at `to` is replaced; an existing folder is replaced
// only where the system allows it (an empty one on Linux), otherwise the rename fails.
[[nodiscard]] Result<void, Error> rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Sets the last-write time, leaving the other times alone. The file is opened for writing attributes only,
// sharing read, write and delete, so a running program's file can still be marked.
[[nodiscard]] Result<void, Error> set_write_time(const std::filesystem::path& path, FileTime when);

}  // namespace zorvi::os
