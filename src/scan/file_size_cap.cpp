/*
 * Takes the cap from the system where it can be set, else from the environment, and undoes on
 * destruction only a cap it set itself.
 */
#include "scan/file_size_cap.h"

#include <cstdlib>
#include <string>

namespace zorvi::scan::testing {

FileSizeCap::FileSizeCap(std::uint64_t bytes) {
    if (cap_file_size(bytes, saved_)) {
        holds_ = set_here_ = true;
        return;
    }
    const char* outside = std::getenv("ZORVI_FILE_SIZE_CAP");
    holds_ = outside != nullptr && std::string(outside) == std::to_string(bytes);
}

FileSizeCap::~FileSizeCap() {
    if (set_here_) {
        restore_file_size_cap(saved_);
    }
}

}  // namespace zorvi::scan::testing
