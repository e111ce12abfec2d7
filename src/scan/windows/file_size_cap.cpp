#include "scan/file_size_cap.h"

namespace zorvi::scan::testing {

bool cap_file_size(std::uint64_t /*bytes*/, std::uint64_t& /*saved*/) {
    return false;
}

void restore_file_size_cap(std::uint64_t /*saved*/) {}

}  // namespace zorvi::scan::testing
