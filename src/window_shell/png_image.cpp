#include "window_shell/png_image.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace zorvi::window_shell {
namespace {

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The artwork is at most 256 pixels; the bound keeps a damaged header from asking for gigabytes.
constexpr std::uint32_t max_side = 4096;

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t channels = 0;  // 3 (RGB) or 4 (RGBA)
};

std::optional<Header> read_header(std::span<const std::uint8_t> data) {
    if (data.size() != 13)
        return std::nullopt;
    Header header{read_u32(data, 0), read_u32(data, 4), 0};
    const std::uint8_t depth = data[8], colour = data[9], compression = data[10], filter = data[11],
                       interlace = data[12];
    if (depth != 8 || compression != 0 || filter != 0 || interlace != 0)
        return std::nullopt;
    if (colour == 2)
        header.channels = 3;
    else if (colour == 6)
        header.channels = 4;
    else
        return std::nullopt;
    if (header.width == 0 || header.height == 0 || header.width > max_side || header.height > max_side)
        return std::nullopt;
    return header;
}

std::optional<std::vector<std::uint8_t>> inflate_exactly(const std::vector<std::uint8_t>& compressed,
                                                         std::size_t expected) {
    std::vector<std::uint8_t> out(expected);
    uLongf size = static_cast<uLongf>(expected);
    if (uncompress(out.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
        size != expected) {
        return std::nullopt;
    }
    return out;
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Undoes the per-row filters in place; false on an unknown filter type.
bool unfilter(std::vector<std::uint8_t>& raw, const Header& header, std::vector<std::uint8_t>& pixels) {
    const std::size_t stride = header.width * header.channels;
    const std::size_t bpp = header.channels;
    pixels.assign(stride * header.height, 0);
    for (std::size_t y = 0; y < header.height; ++y) {
        const std::uint8_t type = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        std::uint8_t* row = &pixels[y * stride];
        const std::uint8_t* up = y > 0 ? &pixels[(y - 1) * stride] : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            const int a = x >= bpp ? row[x - bpp] : 0;
            const int b = up ? up[x] : 0;
            const int c = (up && x >= bpp) ? up[x - bpp] : 0;
            int predicted = 0;
            switch (type) {
                case 0:
                    break;
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = paeth(a, b, c);
                    break;
                default:
                    return false;
            }
            row[x] = static_cast<std::uint8_t>(in[x] + predicted);
        }
    }
    return true;
}

}  // namespace

std::optional<Image> decode_png(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes.begin()))
        return std::nullopt;
    std::optional<Header> header;
    std::vector<std::uint8_t> compressed;
    bool ended = false;
    for (std::size_t at = signature.size(); !ended;) {
        if (bytes.size() - at < 12)
            return std::nullopt;
        const std::uint32_t length = read_u32(bytes, at);
        if (length > bytes.size() - at - 12)
            return std::nullopt;
        const auto kind = bytes.subspan(at + 4, 4);
        const auto data = bytes.subspan(at + 8, length);
        const uLong crc = crc32(crc32(0L, nullptr, 0), kind.data(), static_cast<uInt>(4 + length));
        if (crc != read_u32(bytes, at + 8 + length))
            return std::nullopt;
        const std::string_view name(reinterpret_cast<const char*>(kind.data()), 4);
        if (name == "IHDR") {
            if (header)
                return std::nullopt;
            header = read_header(data);
            if (!header)
                return std::nullopt;
        } else if (name == "IDAT") {
            if (!header)
                return std::nullopt;
            compressed.insert(compressed.end(), data.begin(), data.end());
        } else if (name == "IEND") {
            ended = true;
        } else if ((kind[0] & 0x20) == 0 || !header) {
            return std::nullopt;  // a critical chunk this reader does not know, such as a palette
        }
        at += 12 + length;
    }
    if (!header)
        return std::nullopt;
    auto raw = inflate_exactly(compressed, (header->width * header->channels + 1) * header->height);
    std::vector<std::uint8_t> pixels;
    if (!raw || !unfilter(*raw, *header, pixels))
        return std::nullopt;

    Image image{static_cast<int>(header->width), static_cast<int>(header->height), {}};
    if (header->channels == 4) {
        image.rgba = std::move(pixels);
        return image;
    }
    image.rgba.reserve(std::size_t{header->width} * header->height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 3)
        image.rgba.insert(image.rgba.end(), {pixels[i], pixels[i + 1], pixels[i + 2], 0xff});
    return image;
}

std::optional<Image> read_png_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return decode_png(bytes);
}

}  // namespace zorvi::window_shell
