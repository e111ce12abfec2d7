#include "peers/full_disk.h"

namespace zorvi::peers {

// Windows has no per-process file size limit; a full disk there needs a volume of the test's own.
bool run_with_file_size_limit(std::uint64_t, const std::function<void()>&) {
    return false;
}

}  // namespace zorvi::peers
