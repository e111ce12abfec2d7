#include "os/user_messages.h"

#include "os/windows/system_call.h"

namespace zorvi::os {

void show_error_message(std::string_view title, std::string_view text) {
    ::MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONERROR);
}

bool write_standard_error(std::string_view text) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        return false;
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (!::WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0) {
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace zorvi::os
