// File status, creation times and canonical paths through a handle opened on what the path names, links
// followed.
#include <windows.h>

#include <vector>

#include "integrations/file_watcher/file_access.h"
#include "os/file_system.h"
#include "os/path_text.h"
#include "os/windows/system_call.h"

namespace zorvi::file_watcher {
namespace {

Result<os::UniqueHandle, os::Error> open_for_query(std::string_view path, std::string_view call) {
    const auto native = os::path_from_utf8(path);
    os::UniqueHandle handle(::CreateFileW(os::long_path(native).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid())
        return fail(os::last_error(call, native));
    return handle;
}

}  // namespace

Result<os::FileTime, os::Error> creation_time(std::string_view path) {
    auto handle = open_for_query(path, "stat");
    if (!handle)
        return fail(handle.error());
    FILETIME created{};
    if (!::GetFileTime(handle->get(), &created, nullptr, nullptr))
        return fail(os::last_error("stat", os::path_from_utf8(path)));
    return static_cast<os::FileTime>((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                                     created.dwLowDateTime);
}

Result<FileStatus, os::Error> file_status_of(std::string_view path) {
    auto info = os::file_info(os::path_from_utf8(path));
    if (!info)
        return fail(info.error());
    FileStatus status;
    status.size = info->size;
    status.mtime_ms = file_time_ms(info->write_time);
    status.is_file = info->kind == os::FileKind::file;
    status.is_directory = info->kind == os::FileKind::folder;
    if (auto created = creation_time(path); created && *created != 0)
        status.birthtime_ms = file_time_ms(*created);
    return status;
}

Result<std::string, os::Error> canonical_path_of(std::string_view path) {
    auto handle = open_for_query(path, "realpath");
    if (!handle)
        return fail(handle.error());
    std::vector<wchar_t> buffer(512);
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(handle->get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return fail(os::last_error("realpath", os::path_from_utf8(path)));
        if (length < buffer.size())
            return without_long_path_prefix(os::narrow(std::wstring_view(buffer.data(), length)));
        buffer.resize(length + 1);
    }
}

}  // namespace zorvi::file_watcher
