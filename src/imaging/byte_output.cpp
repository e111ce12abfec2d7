#include "imaging/byte_output.h"

#include <algorithm>

namespace zorvi::imaging {

Result<void, std::string> MemoryOutput::write(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
}

Result<void, std::string> MemoryOutput::write_at(std::uint64_t position,
                                                 std::span<const std::uint8_t> bytes) {
    if (position > bytes_.size() || bytes_.size() - position < bytes.size()) {
        return fail("Could not write the scanned pages: a write went past the end of the document.");
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position));
    return {};
}

Result<void, std::string> MemoryOutput::truncate(std::uint64_t size) {
    bytes_.resize(std::min<std::uint64_t>(size, bytes_.size()));
    return {};
}

}  // namespace zorvi::imaging
