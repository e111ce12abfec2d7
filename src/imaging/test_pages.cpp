/*
 * Produces pages whose pixels follow from the arguments alone, and moves image files between
 * memory and disk for the tests. The page builders seed their generators with fixed or given
 * numbers, so a failing case can be repeated exactly. ScratchFolder owns a temporary directory for
 * its own lifetime, and read_pnm parses what read_bytes loads back.
 */
#include "imaging/test_pages.h"

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zorvi::imaging::testing {

Raster text_page(std::uint32_t width, std::uint32_t height, double tilt_degrees, double dpi) {
    Raster r{std::vector<std::uint8_t>(std::size_t{width} * height, 255),
             dpi,
             width,
             height,
             RasterKind::Gray,
             RasterSource::Raw};
    const double slope = std::tan(tilt_degrees * 3.14159265358979323846 / 180.0);
    // For a height of 3300 the pitch is 82 rows and the glyph height 41. The floor of 12 keeps the
    // glyph height at 6 or more, so the modulus for word lengths below cannot be zero.
    const std::uint32_t line_pitch = std::max<std::uint32_t>(12, height / 40);
    const std::uint32_t glyph_height = line_pitch / 2;
    const std::uint32_t margin = width / 10;
    std::mt19937 words(7);
    for (std::uint32_t base = height / 10; base + line_pitch < height * 9 / 10; base += line_pitch) {
        std::uint32_t x = margin;
        while (x + margin < width) {
            // With a glyph height of 41 a word is 54 to 176 pixels long. Taking the raw generator
            // output modulo a number, and not a library distribution, gives the same words with
            // every standard library.
            const std::uint32_t word =
                4 * glyph_height / 3 + words() % (std::mt19937::result_type{3} * glyph_height);
            for (std::uint32_t dx = 0; dx < word && x + dx + margin < width; ++dx) {
                // Glyph-like columns: a gap every few pixels so that a word is not one solid block.
                if ((dx / std::max<std::uint32_t>(2, glyph_height / 4)) % 3 == 2) {
                    continue;
                }
                const double px = x + dx;
                // Lines pivot about the middle column, and rows count downwards, so a positive
                // tilt lowers the right end. At 1 degree and width 2000, column 200 lies about 14
                // rows above base.
                const double baseline = base + slope * (px - width / 2.0);
                for (std::uint32_t dy = 0; dy < glyph_height; ++dy) {
                    // Signed, because a tilted line can rise above row 0; such pixels are dropped
                    // by the check that follows.
                    const long long y = std::llround(baseline) - dy;
                    if (y >= 0 && y < static_cast<long long>(height)) {
                        r.data[static_cast<std::size_t>(y) * width + x + dx] = 0;
                    }
                }
            }
            x += word + glyph_height;
        }
    }
    return r;
}

Raster photo_page(std::uint32_t width, std::uint32_t height, double dpi) {
    Raster r{std::vector<std::uint8_t>(std::size_t{width} * height * 3),
             dpi,
             width,
             height,
             RasterKind::Rgb,
             RasterSource::Raw};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = r.data.data() + (std::size_t{y} * width + x) * 3;
            const double fx = double(x) / width, fy = double(y) / height;
            p[0] = static_cast<std::uint8_t>(255 * fx);
            // The sine term stays between 7 and 247, so the cast to a byte cannot overflow.
            p[1] = static_cast<std::uint8_t>(127 + 120 * std::sin(fx * 9 + fy * 5));
            p[2] = static_cast<std::uint8_t>(255 * fy);
            // Dark cells of 40 by 40 pixels along diagonals put hard edges into the gradients.
            if ((x / 40 + y / 40) % 7 == 0) {
                p[0] = p[1] = p[2] = 20;
            }
        }
    }
    return r;
}

Raster noise_page(std::uint32_t width, std::uint32_t height, RasterKind kind, std::uint32_t seed) {
    Raster r{std::vector<std::uint8_t>(std::size_t{width} * height * bytes_per_pixel(kind)),
             200,
             width,
             height,
             kind,
             RasterSource::Raw};
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < r.data.size(); ++i) {
        const std::uint32_t v = random();
        // Black and white noise has solid black runs of 7 bytes in every 21, with about one byte
        // in five black between them. The runs count through the whole buffer, so they shift from
        // row to row unless the width is a multiple of 21.
        r.data[i] = kind == RasterKind::Bilevel ? ((v % 5 == 0) || ((i / 7) % 3 == 0) ? 0 : 255)
                                                : static_cast<std::uint8_t>(v);
    }
    return r;
}

ScratchFolder::ScratchFolder() {
    std::random_device device;
    path_ = std::filesystem::temp_directory_path() / ("zorvi-imaging-" + std::to_string(device()));
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    // The overload with an error code is used because a failed removal must not throw out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::write(const std::string& name,
                                           std::span<const std::uint8_t> bytes) const {
    auto file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

// A file that cannot be opened reads as empty; read_pnm then throws from stoul, as it finds no
// number for the width.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Raster read_pnm(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = read_bytes(path);
    std::size_t at = 0;
    // Gives the next header word, skipping white space and comments that run from # to the end of
    // the line. It leaves the position on the byte that ended the word.
    auto token = [&]() {
        while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#')) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') {
                    ++at;
                }
            } else {
                ++at;
            }
        }
        std::string t;
        while (at < bytes.size() && !std::isspace(bytes[at])) {
            t += static_cast<char>(bytes[at++]);
        }
        return t;
    };
    const std::string magic = token();
    Raster r;
    r.width = static_cast<std::uint32_t>(std::stoul(token()));
    r.height = static_cast<std::uint32_t>(std::stoul(token()));
    // P4 has no maximum value in its header, so reading a third number there would eat into the
    // pixels.
    if (magic != "P4") {
        (void)token();
    }
    // Exactly one white space byte ends the header. Skipping more could swallow pixels whose value
    // happens to be that of a space or line feed.
    ++at;
    if (magic == "P4") {
        r.kind = RasterKind::Bilevel;
        const std::size_t row = (r.width + 7) / 8;
        for (std::size_t y = 0; y < r.height; ++y) {
            for (std::size_t x = 0; x < r.width; ++x) {
                // Rows are padded to whole bytes, highest bit first, and a set bit is black. For
                // width 10 a row takes 2 bytes, and pixel 9 is bit 6 of the second. A short file
                // makes at() throw.
                const bool black = (bytes.at(at + y * row + x / 8) >> (7 - x % 8)) & 1;
                r.data.push_back(black ? 0 : 255);
            }
        }
    } else {
        r.kind = magic == "P5" ? RasterKind::Gray : RasterKind::Rgb;
        const std::size_t size = std::size_t{r.width} * r.height * bytes_per_pixel(r.kind);
        if (bytes.size() < at + size) {
            throw std::runtime_error("short PNM file");
        }
        r.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return r;
}

}  // namespace zorvi::imaging::testing
