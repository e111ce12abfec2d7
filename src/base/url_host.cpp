/*
 * Turns the host text of a URL into a typed, normalised host, or says why it cannot be one.
 * Bracketed text is read as IPv6 whatever the scheme; other hosts of non-special URLs are only
 * checked and percent-encoded. Hosts of special URLs are decoded, lower-cased, checked for
 * forbidden characters and then taken as IPv4 or as a domain. Addresses go through a number and
 * back to text, so different spellings of one address end up equal. The helpers keep no shared
 * state and report failure through their return values.
 */
#include "base/url_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/percent_encoding.h"

namespace zorvi {
namespace {

using Ipv6 = std::array<std::uint16_t, 8>;

constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Code points that no host may hold, opaque or not.
constexpr bool is_forbidden_host_code_point(char c) {
    // '%' is missing from this list, so an opaque host may hold escapes; the domain check adds it.
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Domains additionally refuse the other C0 controls, % and DEL.
constexpr bool is_forbidden_domain_code_point(char c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte < 0x20 || c == '%' || byte == 0x7F;
}

// Gives at least one part, so callers may use back() unchecked. Empty parts are kept: "a..b" gives
// "a", "" and "b", and "a." ends with "". The parts are views into the text, which must outlive
// them.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// One part of an IPv4 address in decimal, octal (leading 0) or hexadecimal (leading 0x). Values are
// saturated well above 2^32, since anything that large fails the address anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // A lone "0" stays decimal. "0x" with nothing after it leaves no digits to read and counts as
    // 0.
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t saturated = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = percent_encoding::hex_value(c);
        // The radix test is what refuses "08": 8 is a digit, but not an octal one.
        if (digit < 0 || digit >= radix) {
            return std::nullopt;
        }
        // The value never exceeds 2^40 before the multiplication, so even radix 16 stays far below
        // 64 bits, however long the text.
        value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                         saturated);
    }
    return value;
}

// Whether a domain is to be read as an IPv4 address: its last non-empty label is a number.
bool ends_in_a_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    // One trailing dot is ignored, so "1.2.3.4." still ends in a number.
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // All-digit labels count even when they are not valid numbers. "a.09" is thus refused as a bad
    // IPv4 address instead of passing as a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    std::vector<std::string_view> parts = split_on_dots(text);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    // Every number but the last stands for exactly one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    // The last number fills every byte that the parts before it left.
    const std::uint64_t last = numbers.back();
    // For "127.1" there are two numbers, so the last may fill 5 - 2 = 3 bytes and must be below
    // 2^24. Adding 127 << 24 gives 0x7F000001, which is 127.0.0.1.
    const std::size_t last_bytes = 5 - numbers.size();
    if (last >= (std::uint64_t{1} << (8 * last_bytes))) {
        return std::nullopt;
    }
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

// Reads the dotted-decimal tail of an IPv6 address into two pieces; strict: four decimal numbers without
// leading zeros.
bool parse_embedded_ipv4(std::string_view text, std::size_t& at, Ipv6& address, std::size_t& piece) {
    // The caller makes sure that two pieces are left and still zero. On success the text has been
    // read to its end.
    int numbers_seen = 0;
    while (at < text.size()) {
        if (numbers_seen > 0) {
            if (text[at] != '.' || numbers_seen >= 4) {
                return false;
            }
            ++at;
        }
        if (at >= text.size() || !is_ascii_digit(text[at])) {
            return false;
        }
        // -1 means no digit read yet, which tells a first 0 from a leading zero: "0" passes, "01"
        // fails at its second digit.
        int value = -1;
        while (at < text.size() && is_ascii_digit(text[at])) {
            const int digit = text[at] - '0';
            if (value == 0) {
                return false;
            }
            value = value < 0 ? digit : value * 10 + digit;
            if (value > 255) {
                return false;
            }
            ++at;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + value);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
            ++piece;
        }
    }
    return numbers_seen == 4;
}

// Takes the text without its brackets. `compress` holds the index just after the "::", which
// itself uses up one piece, so it stands for at least one zero piece.
std::optional<Ipv6> parse_ipv6(std::string_view text) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t at = 0;
    const auto next_is = [&](char c) { return at < text.size() && text[at] == c; };

    if (next_is(':')) {
        if (at + 1 >= text.size() || text[at + 1] != ':') {
            return std::nullopt;
        }
        at += 2;
        compress = ++piece;
    }
    while (at < text.size()) {
        if (piece == 8) {
            return std::nullopt;
        }
        // The piece before has already consumed one colon, so a colon here is the second of a
        // "::". Only one "::" is allowed, as two would leave the gap sizes open.
        if (next_is(':')) {
            if (compress) {
                return std::nullopt;
            }
            ++at;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at < text.size() && percent_encoding::hex_value(text[at]) >= 0) {
            value = value * 0x10 + static_cast<unsigned>(percent_encoding::hex_value(text[at]));
            ++at;
            ++length;
        }
        if (next_is('.')) {
            if (length == 0 || piece > 6) {
                return std::nullopt;
            }
            // The digits were read as hexadecimal but belong to a decimal number, so step back and
            // read them again.
            at -= length;
            if (!parse_embedded_ipv4(text, at, address, piece)) {
                return std::nullopt;
            }
            break;
        }
        if (next_is(':')) {
            ++at;
            // A single colon at the end is refused. "1::" passes, because its second colon is
            // still unread here.
            if (at >= text.size()) {
                return std::nullopt;
            }
        } else if (at < text.size()) {
            // Also catches a fifth hexadecimal digit, since the loop above stops at four.
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces after the "::" to the end, leaving zeros in the gap.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// Compresses the first longest run of two or more zero pieces.
std::string serialize_ipv6(const Ipv6& address) {
    // A start past the end means no run was found. Starting the length at 1 keeps a single zero
    // piece written out as "0".
    std::size_t best_start = address.size();
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < address.size();) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < address.size() && address[end] == 0) {
            ++end;
        }
        // The strict comparison lets the first of two equally long runs win.
        if (end - i > best_length) {
            best_start = i;
            best_length = end - i;
        }
        i = end;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i == best_start) {
            // After an earlier piece one colon is already written, so one more completes the "::":
            // 1, six zeros and 2 give "[1::2]".
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i + 1 < address.size()) {
            out += ':';
        }
    }
    out += ']';
    return out;
}

// Lower-cases an ASCII domain. Mapping of any other code point, and checking "xn--" labels, belong to
// internationalised domain processing, which is refused.
Result<std::string, UrlError> ascii_domain(std::string_view decoded) {
    std::string domain;
    domain.reserve(decoded.size());
    for (char c : decoded) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return fail(UrlError::host_needs_idna);
        }
        domain += ascii_lower(c);
    }
    // Runs on the lower-cased copy, so "XN--" is caught too.
    for (std::string_view label : split_on_dots(domain)) {
        if (label.starts_with("xn--")) {
            return fail(UrlError::host_needs_idna);
        }
    }
    return domain;
}

}  // namespace

Result<UrlHost, UrlError> UrlHost::parse(std::string_view input, bool special) {
    // Empty input is no error here, even for a special URL; refusing a missing host is left to the
    // caller.
    if (input.empty()) {
        return empty();
    }
    if (input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return fail(UrlError::invalid_ipv6);
        }
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return fail(UrlError::invalid_ipv6);
        }
        return UrlHost(Kind::ipv6, serialize_ipv6(*address));
    }
    // An opaque host is neither decoded nor lower-cased, and "127.1" stays as written instead of
    // becoming an IPv4 address.
    if (!special) {
        for (char c : input) {
            if (is_forbidden_host_code_point(c)) {
                return fail(UrlError::invalid_host);
            }
        }
        return UrlHost(Kind::opaque,
                       percent_encoding::encode(input, percent_encoding::EncodeSet::c0_control));
    }
    // Decoding comes before every check, so an escaped character is judged like a plain one: "%2F"
    // becomes '/' and is refused below.
    auto domain = ascii_domain(percent_encoding::decode(input));
    if (!domain) {
        return fail(domain.error());
    }
    for (char c : *domain) {
        if (is_forbidden_domain_code_point(c)) {
            return fail(UrlError::invalid_host);
        }
    }
    if (ends_in_a_number(*domain)) {
        const auto address = parse_ipv4(*domain);
        if (!address) {
            return fail(UrlError::invalid_ipv4);
        }
        return UrlHost(Kind::ipv4, serialize_ipv4(*address));
    }
    return UrlHost(Kind::domain, std::move(*domain));
}

}  // namespace zorvi
