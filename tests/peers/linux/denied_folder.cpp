/*
 * Makes a folder unreadable for a test and runs work that even root's privileges do not exempt
 * from that.
 */
#include "peers/denied_folder.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace zorvi::peers {

DeniedFolder::DeniedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::permissions(folder_, std::filesystem::perms::none);
}

DeniedFolder::~DeniedFolder() {
    // A destructor must not throw, so a folder that is already gone is ignored.
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
}

void run_denied(const std::function<void()>& work) {
    std::thread thread([&] {
        // Capabilities belong to one thread: this one loses the two that let root read any folder.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) == 0) {
            // Both capabilities have numbers below 32, so their bits lie in the first of the two
            // data elements. The calling thread keeps its own set.
            data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            (void)::syscall(SYS_capset, &header, data);
        }
        work();
    });
    thread.join();
}

bool give_to_another_user(const std::filesystem::path& folder) {
    constexpr uid_t nobody = 65534;
    // Only root attempts the change; for other users the result is false.
    return ::geteuid() == 0 && ::chown(folder.c_str(), nobody, nobody) == 0;
}

}  // namespace zorvi::peers
