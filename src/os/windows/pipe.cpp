#include <algorithm>

#include "os/process.h"
#include "os/windows/system_call.h"

namespace zorvi::os {

Result<std::size_t, Error> Pipe::read(std::span<std::uint8_t> out) {
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
    if (!::ReadFile(handle_of(handle_), out.data(), wanted, &count, nullptr)) {
        // The writer closing its end is how a pipe ends.
        if (::GetLastError() == ERROR_BROKEN_PIPE) {
            return 0;
        }
        return fail(last_error("read"));
    }
    return static_cast<std::size_t>(count);
}

Result<void, Error> Pipe::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD count = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(handle_of(handle_), bytes.data(), wanted, &count, nullptr)) {
            const DWORD code = ::GetLastError();
            return fail(windows_error(code == ERROR_NO_DATA ? ERROR_BROKEN_PIPE : code, "write"));
        }
        bytes = bytes.subspan(count);
    }
    return {};
}

void Pipe::close() {
    if (handle_ != no_handle) {
        ::CloseHandle(handle_of(std::exchange(handle_, no_handle)));
    }
}

}  // namespace zorvi::os
