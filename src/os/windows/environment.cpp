#include "os/environment.h"

#include "os/command_line.h"
#include "os/windows/system_call.h"

namespace zorvi::os {

std::vector<std::string> environment_block_entries() {
    std::vector<std::string> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) {
        return entries;
    }
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view text(entry);
        entries.push_back(narrow(text));
        entry += text.size() + 1;
    }
    ::FreeEnvironmentStringsW(block);
    return entries;
}

std::vector<std::string> command_line_arguments() {
    return split_windows_command_line(narrow(::GetCommandLineW()));
}

}  // namespace zorvi::os
