/*
 * Converts bytes to padded base64 text and back, with three decoders that differ in what they
 * tolerate. Each decoder maps characters to 6-bit symbols through a 256-entry table and pushes
 * them into a Packer, which emits bytes as groups of four fill up. After the last symbol, finish
 * must run before take, or the bytes of a short final group are lost.
 */
#include "base/base64.h"

#include <array>

namespace zorvi::base64 {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t invalid = -1;

constexpr std::array<std::int8_t, 256> make_table(bool url_safe) {
    std::array<std::int8_t, 256> table{};
    // Zero is the symbol of 'A', so unmapped characters need a distinct mark.
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    // The URL-safe characters are added beside '+' and '/', so one text may mix both alphabets.
    if (url_safe) {
        table['-'] = 62;
        table['_'] = 63;
    }
    return table;
}

constexpr auto strict_table = make_table(false);
constexpr auto lenient_table = make_table(true);

constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Packs 6-bit symbols into bytes; a trailing group of 2 or 3 symbols yields 1 or 2 bytes.
class Packer {
  public:
    void push(std::uint32_t symbol) {
        // Four symbols fill the low 24 bits, which are then cut into three bytes, high byte first.
        bits_ = (bits_ << 6) | symbol;
        if (++count_ == 4) {
            out_.push_back(static_cast<std::uint8_t>(bits_ >> 16));
            out_.push_back(static_cast<std::uint8_t>(bits_ >> 8));
            out_.push_back(static_cast<std::uint8_t>(bits_));
            bits_ = 0;
            count_ = 0;
        }
    }
    // Returns false when a lone symbol is left, or when strict and the unused bits are not zero.
    bool finish(bool strict) {
        if (count_ == 1) {
            return false;
        }
        if (count_ == 2) {
            // Two symbols hold 12 bits, of which 8 are data. "TQ==" gives 19 and 16, so bits_ is
            // 1232: the low four bits are zero and 1232 >> 4 is 77. "TR==" gives 1233, which
            // strict mode refuses, since otherwise both texts would decode to the same byte.
            if (strict && (bits_ & 0xF) != 0) {
                return false;
            }
            out_.push_back(static_cast<std::uint8_t>(bits_ >> 4));
        } else if (count_ == 3) {
            if (strict && (bits_ & 0x3) != 0) {
                return false;
            }
            out_.push_back(static_cast<std::uint8_t>(bits_ >> 10));
            out_.push_back(static_cast<std::uint8_t>(bits_ >> 2));
        }
        return true;
    }
    int pending() const { return count_; }
    void drop_pending() {
        bits_ = 0;
        count_ = 0;
    }
    std::vector<std::uint8_t> take() { return std::move(out_); }

  private:
    std::vector<std::uint8_t> out_;
    std::uint32_t bits_ = 0;
    int count_ = 0;
};

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // The group count is rounded up: 4 bytes give 6 / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // Absent bytes count as zero bits, so the single byte 77 becomes "TQ==".
        const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string encode(std::string_view bytes) {
    return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // At most two '=' are stripped; any other stays in the text and fails the table lookup.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    Packer packer;
    for (char c : text.substr(0, text.size() - padding)) {
        // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
        const auto symbol = strict_table[static_cast<unsigned char>(c)];
        if (symbol == invalid) {
            return std::nullopt;
        }
        packer.push(static_cast<std::uint32_t>(symbol));
    }
    if (!packer.finish(true)) {
        return std::nullopt;
    }
    return packer.take();
}

std::optional<std::vector<std::uint8_t>> decode_lenient(std::string_view text) {
    Packer packer;
    for (char c : text) {
        // Whatever follows the first '=' is ignored, even characters that would fail earlier on.
        if (c == '=') {
            break;
        }
        if (is_ascii_space(c)) {
            continue;
        }
        const auto symbol = lenient_table[static_cast<unsigned char>(c)];
        if (symbol == invalid) {
            return std::nullopt;
        }
        packer.push(static_cast<std::uint32_t>(symbol));
    }
    if (!packer.finish(false)) {
        return std::nullopt;
    }
    return packer.take();
}

std::vector<std::uint8_t> decode_forgiving(std::string_view text) {
    Packer packer;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        const auto symbol = lenient_table[static_cast<unsigned char>(c)];
        if (symbol != invalid) {
            packer.push(static_cast<std::uint32_t>(symbol));
        }
    }
    // A lone symbol carries only 6 bits, too few for a byte, so it is dropped: "QUJDR" yields the
    // three bytes of "QUJD". After this, the non-strict finish cannot fail.
    if (packer.pending() == 1) {
        packer.drop_pending();
    }
    packer.finish(false);
    return packer.take();
}

}  // namespace zorvi::base64
