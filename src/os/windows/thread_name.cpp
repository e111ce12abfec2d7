#include "os/thread_name.h"

#include <windows.h>

#include "base/unicode.h"

namespace zorvi::os {

void name_this_thread(std::string_view name) {
    // Looked up at run time: systems before Windows 10 1607 do not have it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description != nullptr) {
        const std::u16string wide = unicode::utf8_to_utf16(name);
        set_description(GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
    }
}

}  // namespace zorvi::os
