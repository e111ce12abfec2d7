#include "os/file_identity.h"

#include <vector>

#include "os/windows/system_call.h"

namespace zorvi::os {

Result<FileIdentity, Error> file_identity(const std::filesystem::path& path) {
    const UniqueHandle handle(::CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
        return fail(last_error("open", path));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle.get(), &information)) {
        return fail(last_error("stat", path));
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = 0;
    for (;;) {
        length = ::GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return fail(last_error("realpath", path));
        }
        if (length < buffer.size()) {
            break;
        }
        buffer.resize(length + 1);
    }
    std::wstring final_path(buffer.data(), length);
    if (final_path.starts_with(LR"(\\?\UNC\)")) {
        final_path = LR"(\\)" + final_path.substr(8);
    } else if (final_path.starts_with(LR"(\\?\)")) {
        final_path = final_path.substr(4);
    }
    return FileIdentity{
        .volume = information.dwVolumeSerialNumber,
        .file = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
        .final_path = std::filesystem::path(final_path),
    };
}

}  // namespace zorvi::os
