// A stand-in TWAIN worker for the scanner benchmark: whatever it is asked, it introduces itself and sends
// one colour A4 page at 300 dpi (26 MB of pixels) as memory strips, then ends. The scanner benchmark
// places it where the backend looks for the 64-bit worker, and also reads its output through a bare pipe
// as the reference.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scan/twain/worker_protocol.h"

namespace {

using namespace zorvi::scan::twain;

constexpr std::int32_t width = 2480;
constexpr std::int32_t height = 3508;
constexpr std::uint32_t bytes_per_row = width * 3;
constexpr std::uint32_t rows_per_strip = 32;

bool put(const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(STDOUT_FILENO, at, size);
        if (wrote <= 0)
            return false;
        at += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

bool put(const Reply& reply) {
    const std::string line = encode_reply(reply);
    return put(line.data(), line.size());
}

}  // namespace

int main() {
    std::string request;
    for (char c = 0; c != '\n';) {
        if (::read(STDIN_FILENO, &c, 1) != 1)
            return 1;
        request += c;
    }
    ImageInfo image{width, height, 300, 300, 2, 24, 3, {8, 8, 8}};
    const std::vector<std::uint8_t> strip(std::size_t{bytes_per_row} * rows_per_strip, 0x9c);
    if (!put(Hello{protocol_version, 64, "bench"}) || !put(PageStart{image}))
        return 1;
    for (std::uint32_t row = 0; row < height; row += rows_per_strip) {
        const std::uint32_t rows = std::min<std::uint32_t>(rows_per_strip, height - row);
        const std::uint64_t bytes = std::uint64_t{rows} * bytes_per_row;
        if (!put(MemoryBuffer{width, rows, bytes_per_row, 0, row, bytes}) || !put(strip.data(), bytes))
            return 1;
    }
    return put(PageEnd{}) && put(Done{}) ? 0 : 1;
}
