#include "peers/denied_folder.h"

#include <windows.h>

#include <thread>

namespace zorvi::peers {

DeniedFolder::DeniedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    // No sharing at all: the system refuses every other open of the folder, listings included.
    const HANDLE handle = ::CreateFileW(folder_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    handle_ = reinterpret_cast<std::intptr_t>(handle);
}

DeniedFolder::~DeniedFolder() {
    const auto handle = reinterpret_cast<HANDLE>(handle_);
    if (handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
}

void run_denied(const std::function<void()>& work) {
    std::thread thread(work);
    thread.join();
}

bool give_to_another_user(const std::filesystem::path&) {
    return false;
}

}  // namespace zorvi::peers
