// What the fuzz targets share: the input as text, a leading byte that steers a target, pieces of a stream
// cut as a pipe or socket might deliver them, and a check whose failure the fuzzer reports as a crash.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace zorvi::fuzz {

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    // The first byte, taken off the input; 0 when it is empty.
    std::uint8_t take_byte() {
        if (bytes_.empty()) {
            return 0;
        }
        const std::uint8_t b = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return b;
    }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
    [[nodiscard]] std::string_view text() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// The text cut into pieces of 1 to 97 bytes, their lengths drawn from `seed`, so that a reader sees its
// input end at every kind of place.
inline std::vector<std::string_view> pieces(std::string_view text, std::uint8_t seed) {
    std::vector<std::string_view> out;
    std::uint32_t state = seed * 2654435761u + 1;
    while (!text.empty()) {
        state = state * 1103515245u + 12345u;
        const std::size_t length = std::min<std::size_t>(text.size(), 1 + (state >> 16) % 97);
        out.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

// The input cut into arguments at each NUL byte, as a command line arrives.
inline std::vector<std::string> arguments(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
        const auto nul = text.find('\0');
        out.emplace_back(text.substr(0, nul));
        if (nul == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(nul + 1);
    }
}

// A folder of this process's own under the temporary folder, emptied when the process ends.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("zorvi-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_folder(), ignored);
        });
        return path;
    }();
    return folder;
}

// A property of the code under test that the input broke.
inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace zorvi::fuzz
