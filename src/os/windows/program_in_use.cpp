#include "os/program_in_use.h"

#include "os/windows/system_call.h"

namespace zorvi::os {

bool program_file_in_use(const std::filesystem::path& program) {
    const UniqueHandle handle(::CreateFileW(long_path(program).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !handle.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace zorvi::os
