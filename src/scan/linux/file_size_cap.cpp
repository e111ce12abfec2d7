#include "scan/file_size_cap.h"

#include <sys/resource.h>

#include <csignal>

namespace zorvi::scan::testing {

// A write past the cap fails with EFBIG once SIGXFSZ, which would end the process, is ignored.
bool cap_file_size(std::uint64_t bytes, std::uint64_t& saved) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return false;
    }
    saved = limit.rlim_cur;
    std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void restore_file_size_cap(std::uint64_t saved) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = saved;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_DFL);
}

}  // namespace zorvi::scan::testing
