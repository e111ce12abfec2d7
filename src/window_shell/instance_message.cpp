/*
 * Turns a second start into one byte string and back. The layout is the magic, a count of
 * arguments, then the working folder and each argument as a length followed by its bytes. Encoding
 * refuses input beyond the limits, and decoding walks the same layout in the same order through a
 * reader that consumes what it returns, so a change to one side needs the same change to the
 * other.
 */
#include "window_shell/instance_message.h"

#include <cstdint>
#include <optional>

namespace zorvi::window_shell {

namespace {

constexpr std::string_view magic = "ZSI1";

// Least significant byte first, whatever the machine: 258 goes out as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

class Reader {
  public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    // Yields nothing and consumes nothing when fewer than four bytes are left.
    std::optional<std::uint32_t> u32() {
        if (rest_.size() < 4) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // Through unsigned char first, or a byte above 0x7F would sign-extend and set the
            // higher bits.
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
        }
        rest_.remove_prefix(4);
        return value;
    }

    std::optional<std::string> text() {
        auto length = u32();
        // Tested before substr, which would otherwise quietly return a shorter text.
        if (!length || *length > rest_.size()) {
            return std::nullopt;
        }
        std::string value(rest_.substr(0, *length));
        rest_.remove_prefix(*length);
        return value;
    }

    [[nodiscard]] bool done() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

}  // namespace

Result<std::string> encode_second_start(const SecondStart& start) {
    if (start.arguments.size() > max_instance_arguments) {
        return fail("too many arguments to hand over");
    }
    std::string out(magic);
    put_u32(out, static_cast<std::uint32_t>(start.arguments.size()));
    auto add = [&out](const std::string& text) {
        put_u32(out, static_cast<std::uint32_t>(text.size()));
        out += text;
    };
    add(start.working_folder);
    for (const auto& argument : start.arguments) {
        // Tested before add() narrows the size to 32 bits, which could wrap for a huge argument.
        if (argument.size() > max_instance_message) {
            return fail("the arguments are too long to hand over");
        }
        add(argument);
    }
    if (out.size() > max_instance_message) {
        return fail("the arguments are too long to hand over");
    }
    return out;
}

Result<SecondStart> decode_second_start(std::string_view message) {
    if (message.size() > max_instance_message || !message.starts_with(magic)) {
        return fail("not a hand-over message");
    }
    Reader reader(message.substr(magic.size()));
    auto count = reader.u32();
    if (!count || *count > max_instance_arguments) {
        return fail("malformed hand-over message");
    }
    SecondStart start;
    auto folder = reader.text();
    if (!folder) {
        return fail("malformed hand-over message");
    }
    start.working_folder = std::move(*folder);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto argument = reader.text();
        if (!argument) {
            return fail("malformed hand-over message");
        }
        start.arguments.push_back(std::move(*argument));
    }
    // Leftover bytes mean that the count and the contents disagree.
    if (!reader.done()) {
        return fail("malformed hand-over message");
    }
    return start;
}

}  // namespace zorvi::window_shell
