#include "os/known_folders.h"

// clang-format off
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
#include <userenv.h>
// clang-format on

#include <vector>

#include "os/windows/system_call.h"

namespace zorvi::os {
namespace {

// Calls a system function that fills a buffer and returns the length, or the size it needs when the
// buffer is too small.
template <class Query>
Result<std::filesystem::path, Error> ask_for_path(std::string_view call, Query query) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const UINT length = query(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0) {
            return fail(last_error(call));
        }
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        buffer.resize(length + 1);
    }
}

const KNOWNFOLDERID& id_of(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::desktop:
            return FOLDERID_Desktop;
        case KnownFolder::documents:
            return FOLDERID_Documents;
        case KnownFolder::downloads:
            return FOLDERID_Downloads;
        case KnownFolder::music:
            return FOLDERID_Music;
        case KnownFolder::pictures:
            return FOLDERID_Pictures;
        case KnownFolder::videos:
            break;
    }
    return FOLDERID_Videos;
}

using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);

}  // namespace

Result<std::filesystem::path, Error> system_folder() {
    return ask_for_path("GetSystemDirectory",
                        [](wchar_t* out, UINT size) { return ::GetSystemDirectoryW(out, size); });
}

Result<std::filesystem::path, Error> windows_folder() {
    return ask_for_path("GetWindowsDirectory",
                        [](wchar_t* out, UINT size) { return ::GetWindowsDirectoryW(out, size); });
}

Result<std::filesystem::path, Error> known_folder(KnownFolder folder) {
    PWSTR found = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id_of(folder), 0, nullptr, &found);
    if (FAILED(result)) {
        ::CoTaskMemFree(found);
        return fail(windows_error(HRESULT_CODE(result), "SHGetKnownFolderPath"));
    }
    std::filesystem::path path{std::wstring(found)};
    ::CoTaskMemFree(found);
    return path;
}

Result<std::filesystem::path, Error> user_profile_folder() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return fail(last_error("OpenProcessToken"));
    }
    const UniqueHandle owned(token);
    DWORD size = 0;
    ::GetUserProfileDirectoryW(token, nullptr, &size);
    std::vector<wchar_t> buffer(size + 1);
    size = static_cast<DWORD>(buffer.size());
    if (!::GetUserProfileDirectoryW(token, buffer.data(), &size)) {
        return fail(last_error("GetUserProfileDirectory"));
    }
    return std::filesystem::path(std::wstring(buffer.data()));
}

Result<std::filesystem::path, Error> temp_folder() {
    // GetTempPath2W gives system processes a private folder; older systems have only GetTempPathW.
    const auto newer = reinterpret_cast<GetTempPath2>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    auto folder = ask_for_path("GetTempPath", [newer](wchar_t* out, UINT size) {
        return static_cast<UINT>(newer != nullptr ? newer(size, out) : ::GetTempPathW(size, out));
    });
    if (!folder) {
        return folder;
    }
    std::wstring text = folder->native();
    if (text.size() > 3 && text.ends_with(L'\\')) {
        text.pop_back();
    }
    return std::filesystem::path(text);
}

Result<std::filesystem::path, Error> current_folder() {
    return ask_for_path("GetCurrentDirectory", [](wchar_t* out, UINT size) {
        return static_cast<UINT>(::GetCurrentDirectoryW(size, out));
    });
}

Result<std::filesystem::path, Error> executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return fail(last_error("GetModuleFileName"));
        }
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        if (buffer.size() > 32768) {
            return fail(windows_error(ERROR_FILENAME_EXCED_RANGE, "GetModuleFileName"));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace zorvi::os
