// A folder that the test process may not list, also when the tests run as root or an administrator, for the
// tests of code that must step over folders it cannot read. Test threads only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace zorvi::peers {

// While it lives, listing the folder fails inside `run_denied`. Linux: the folder's permissions are cleared
// (and restored at the end). Windows: the folder is held open without sharing.
class DeniedFolder {
  public:
    explicit DeniedFolder(std::filesystem::path folder);
    ~DeniedFolder();
    DeniedFolder(const DeniedFolder&) = delete;
    DeniedFolder& operator=(const DeniedFolder&) = delete;

  private:
    std::filesystem::path folder_;
    std::intptr_t handle_ = -1;
};

// Runs `work` on a thread of its own whose file access the system checks against the permissions (on Linux a
// thread without the capabilities that let root pass them), and waits for it to end.
void run_denied(const std::function<void()>& work);

// Gives the folder to another user (nobody), as a folder another local user made would be. False where the
// test cannot do that: Windows, or a Linux user other than root.
[[nodiscard]] bool give_to_another_user(const std::filesystem::path& folder);

}  // namespace zorvi::peers
