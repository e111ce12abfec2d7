#include "peers/full_disk.h"

#include <sys/resource.h>

#include <csignal>

namespace zorvi::peers {

bool run_with_file_size_limit(std::uint64_t limit, const std::function<void()>& work) {
    rlimit previous{};
    if (::getrlimit(RLIMIT_FSIZE, &previous) != 0)
        return false;
    // A write past the limit then fails with EFBIG rather than ending the process.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
        std::signal(SIGXFSZ, previous_handler);
        return false;
    }
    work();
    (void)::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);
    return true;
}

}  // namespace zorvi::peers
