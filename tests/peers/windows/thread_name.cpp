/*
 * Reads the calling thread's description as UTF-8, looking the system call up at run time so that
 * the program still loads where kernel32 lacks it; there, or on failure, the name is empty.
 */
#include "peers/thread_name.h"

#include <windows.h>

#include "base/unicode.h"

namespace zorvi::peers {

std::string this_thread_name() {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    static const auto get_description = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR description = nullptr;
    if (get_description == nullptr || FAILED(get_description(GetCurrentThread(), &description)))
        return {};
    std::string name = unicode::utf16_to_utf8(reinterpret_cast<const char16_t*>(description));
    // The system allocated the description for the caller, who must free it.
    LocalFree(description);
    return name;
}

}  // namespace zorvi::peers
