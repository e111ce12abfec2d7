#include "os/file_system.h"

#include <algorithm>
#include <limits>

#include "os/windows/system_call.h"

namespace zorvi::os {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD largest_transfer = 1u << 30;

FileTime file_time_of(const FILETIME& when) {
    return static_cast<FileTime>((static_cast<std::uint64_t>(when.dwHighDateTime) << 32) |
                                 when.dwLowDateTime);
}

bool is_link_tag(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

FileKind kind_of(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FileKind::folder;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return FileKind::other;
    }
    return FileKind::file;
}

Result<std::intptr_t, Error> open_handle(const std::filesystem::path& path, DWORD access, DWORD share,
                                         DWORD disposition, DWORD flags) {
    const HANDLE handle =
        ::CreateFileW(long_path(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail(last_error("open", path));
    }
    return value_of(handle);
}

Result<FileInfo, Error> info_through_handle(const std::filesystem::path& path, DWORD flags,
                                            bool report_links) {
    auto opened =
        open_handle(path, FILE_READ_ATTRIBUTES, share_all, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags);
    if (!opened) {
        return fail(opened.error());
    }
    const UniqueHandle handle(handle_of(*opened));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle.get(), &information)) {
        return fail(last_error("stat", path));
    }
    FileInfo info;
    info.kind = kind_of(information.dwFileAttributes);
    info.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    info.write_time = file_time_of(information.ftLastWriteTime);
    if (report_links && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
            info.is_link = is_link_tag(tag.FileAttributes, tag.ReparseTag);
        }
    }
    return info;
}

}  // namespace

Result<File, Error> File::open_for_reading(const std::filesystem::path& path) {
    auto handle = open_handle(path, GENERIC_READ, share_all, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (!handle) {
        return fail(handle.error());
    }
    return File(*handle, path);
}

Result<File, Error> File::create(const std::filesystem::path& path) {
    auto handle = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL);
    if (!handle) {
        return fail(handle.error());
    }
    return File(*handle, path);
}

Result<File, Error> File::create_new(const std::filesystem::path& path) {
    auto handle = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL);
    if (!handle) {
        return fail(handle.error());
    }
    return File(*handle, path);
}

Result<File, Error> File::open_for_appending(const std::filesystem::path& path) {
    auto handle =
        open_handle(path, FILE_APPEND_DATA | SYNCHRONIZE, share_all, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (!handle) {
        return fail(handle.error());
    }
    return File(*handle, path);
}

bool File::is_disk_file() const {
    return ::GetFileType(handle_of(handle_)) == FILE_TYPE_DISK;
}

Result<std::size_t, Error> File::read(std::span<std::uint8_t> out) {
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(out.size(), largest_transfer));
    if (!::ReadFile(handle_of(handle_), out.data(), wanted, &count, nullptr)) {
        return fail(last_error("read", path_));
    }
    return static_cast<std::size_t>(count);
}

Result<void, Error> File::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD count = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), largest_transfer));
        if (!::WriteFile(handle_of(handle_), bytes.data(), wanted, &count, nullptr)) {
            return fail(last_error("write", path_));
        }
        bytes = bytes.subspan(count);
    }
    return {};
}

Result<void, Error> File::write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void, Error> File::sync() {
    if (!::FlushFileBuffers(handle_of(handle_))) {
        return fail(last_error("fsync", path_));
    }
    return {};
}

Result<std::uint64_t, Error> File::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(handle_), &size)) {
        return fail(last_error("fstat", path_));
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

void File::close() {
    if (handle_ != no_handle) {
        ::CloseHandle(handle_of(std::exchange(handle_, no_handle)));
    }
}

Result<FileInfo, Error> file_info(const std::filesystem::path& path) {
    return info_through_handle(path, 0, false);
}

Result<FileInfo, Error> link_info(const std::filesystem::path& path) {
    return info_through_handle(path, FILE_FLAG_OPEN_REPARSE_POINT, true);
}

Result<void, Error> create_folder(const std::filesystem::path& path) {
    if (!::CreateDirectoryW(long_path(path).c_str(), nullptr)) {
        return fail(last_error("mkdir", path));
    }
    return {};
}

Result<std::vector<FolderEntry>, Error> list_folder(const std::filesystem::path& path) {
    std::wstring pattern = long_path(path);
    if (!pattern.ends_with(L'\\')) {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A folder always lists "." and "..", but the root of a drive has neither: an empty root lists
        // nothing at all, and the search reports that as a file not found.
        if (error == ERROR_FILE_NOT_FOUND) {
            if (const auto info = file_info(path); info && info->kind == FileKind::folder) {
                return std::vector<FolderEntry>{};
            }
        }
        return fail(windows_error(error, "scandir", path));
    }
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        entries.push_back({std::filesystem::path(std::wstring(name)), kind_of(found.dwFileAttributes),
                           is_link_tag(found.dwFileAttributes, found.dwReserved0),
                           file_time_of(found.ftLastWriteTime)});
    } while (::FindNextFileW(search, &found));
    const DWORD ended = ::GetLastError();
    ::FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) {
        return fail(windows_error(ended, "scandir", path));
    }
    return entries;
}

Result<std::vector<std::filesystem::path>, Error> list_folder_names(const std::filesystem::path& path) {
    // The listing brings each entry's attributes at no extra cost here.
    auto entries = list_folder(path);
    if (!entries) {
        return fail(entries.error());
    }
    std::vector<std::filesystem::path> names;
    names.reserve(entries->size());
    for (auto& entry : *entries) {
        names.push_back(std::move(entry.name));
    }
    return names;
}

Result<void, Error> remove_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(long_path(path).c_str())) {
        return fail(last_error("unlink", path));
    }
    return {};
}

Result<void, Error> remove_empty_folder(const std::filesystem::path& path) {
    if (!::RemoveDirectoryW(long_path(path).c_str())) {
        return fail(last_error("rmdir", path));
    }
    return {};
}

Result<void, Error> remove_link(const std::filesystem::path& path) {
    // A link to a folder (or a junction) is itself a folder entry, removed as one.
    const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return fail(last_error("unlink", path));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return remove_empty_folder(path);
    }
    return remove_file(path);
}

Result<void, Error> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(long_path(from).c_str(), long_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(last_error("rename", from));
    }
    return {};
}

Result<void, Error> set_write_time(const std::filesystem::path& path, FileTime when) {
    auto opened =
        open_handle(path, FILE_WRITE_ATTRIBUTES, share_all, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!opened) {
        return fail(opened.error());
    }
    const UniqueHandle handle(handle_of(*opened));
    const auto ticks = static_cast<std::uint64_t>(when);
    const FILETIME written{static_cast<DWORD>(ticks & 0xFFFF'FFFF), static_cast<DWORD>(ticks >> 32)};
    if (!::SetFileTime(handle.get(), nullptr, nullptr, &written)) {
        return fail(last_error("utime", path));
    }
    return {};
}

}  // namespace zorvi::os
