// Base64 in the standard alphabet (RFC 4648 section 4). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::base64 {

// Encodes with padding.
[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);

// Strict decoding: only the alphabet, padding to a multiple of four, and no bits left over in the last
// symbol. Returns nothing for any other input.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_strict(std::string_view text);

// Lenient decoding, as browsers' atob and Node's Buffer read it: ASCII white space is skipped, padding may
// be missing, the URL-safe symbols - and _ stand for + and /, and reading stops at the first '='.
// Returns nothing when a character outside both alphabets appears or a lone symbol is left over.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_lenient(std::string_view text);

// Forgiving decoding, as Node's Buffer reads base64: symbols of both alphabets are taken, every other
// character is skipped, reading stops at the first '=', and a lone symbol left over is dropped. Never fails.
[[nodiscard]] std::vector<std::uint8_t> decode_forgiving(std::string_view text);

}  // namespace zorvi::base64
