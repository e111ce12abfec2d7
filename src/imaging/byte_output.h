// Where the document writers put their bytes: a file behind a buffer while a scan streams its pages, or
// memory for a one-page document. One writer uses an output at a time, on one thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zorvi::imaging {

class ByteOutput {
  public:
    virtual ~ByteOutput() = default;
    // Appends the bytes. Fails with a complete sentence for the user.
    [[nodiscard]] virtual Result<void, std::string> write(std::span<const std::uint8_t> bytes) = 0;
    // Overwrites bytes that were written before, at `position` from the start.
    [[nodiscard]] virtual Result<void, std::string> write_at(std::uint64_t position,
                                                             std::span<const std::uint8_t> bytes) = 0;
    // Hands buffered bytes on to their destination; a writer calls it at the end of each page so that a
    // later failure can cut the document back to whole pages.
    [[nodiscard]] virtual Result<void, std::string> flush() { return {}; }
    // Cuts the output back to its first `size` bytes; later writes append from there.
    [[nodiscard]] virtual Result<void, std::string> truncate(std::uint64_t size) = 0;

    [[nodiscard]] Result<void, std::string> write(std::string_view text) {
        return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
};

class MemoryOutput final : public ByteOutput {
  public:
    Result<void, std::string> write(std::span<const std::uint8_t> bytes) override;
    Result<void, std::string> write_at(std::uint64_t position, std::span<const std::uint8_t> bytes) override;
    Result<void, std::string> truncate(std::uint64_t size) override;
    using ByteOutput::write;

    [[nodiscard]] std::vector<std::uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace zorvi::imaging
