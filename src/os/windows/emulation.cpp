#include "os/emulation.h"

#include <windows.h>

namespace zorvi::os {

// Wine's ntdll exports its version; Windows' never has.
bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace zorvi::os
