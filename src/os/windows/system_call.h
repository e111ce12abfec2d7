// What every Windows source of this layer shares: wide strings, long paths, the last error, and an owner
// for kernel handles.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "os/error.h"

namespace zorvi::os {

// The error for GetLastError() as it is now, or for the given number.
[[nodiscard]] Error last_error(std::string_view call, const std::filesystem::path& path = {});
[[nodiscard]] Error windows_error(DWORD code, std::string_view call, const std::filesystem::path& path = {});

[[nodiscard]] std::wstring wide(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view utf16);

// The path in the form that lifts the length limit: \\?\C:\... or \\?\UNC\server\share\..., made absolute
// and normalised first, since the system does neither for such paths.
[[nodiscard]] std::wstring long_path(const std::filesystem::path& path);

class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void reset() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = INVALID_HANDLE_VALUE;
    }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

inline HANDLE handle_of(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}
inline std::intptr_t value_of(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace zorvi::os
