#include "os/windows/system_call.h"

#include <vector>

#include "base/unicode.h"

namespace zorvi::os {

Error last_error(std::string_view call, const std::filesystem::path& path) {
    return windows_error(::GetLastError(), call, path);
}

Error windows_error(DWORD code, std::string_view call, const std::filesystem::path& path) {
    return system_error(code, call, path);
}

std::wstring wide(std::string_view utf8) {
    const std::u16string units = unicode::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view utf16) {
    return unicode::utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

std::wstring long_path(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    if (given.empty() || given.starts_with(LR"(\\?\)") || given.starts_with(LR"(\\.\)")) {
        return given;
    }
    std::vector<wchar_t> buffer(given.size() + MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) {
            return given;
        }
        if (length < buffer.size()) {
            const std::wstring full(buffer.data(), length);
            if (full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)")) {
                return full;
            }
            if (full.starts_with(LR"(\\)")) {
                return LR"(\\?\UNC\)" + full.substr(2);
            }
            return LR"(\\?\)" + full;
        }
        buffer.resize(length);
    }
}

}  // namespace zorvi::os
