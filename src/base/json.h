// The project's one JSON type, with the one reader and the one writer that every module uses, so that
// what the page and peers send is read alike everywhere and what they receive reads as JavaScript's
// JSON.stringify would have printed it. Pure functions; any thread.
//
// Reading keeps the order of keys, keeps integers apart from other numbers (non-negative integers as
// 64-bit unsigned, negative ones as 64-bit signed, and those beyond either, fractions and exponents as
// doubles), and never fails on text content: ill-formed UTF-8 and escaped lone surrogates become U+FFFD.
// A key given twice keeps its first position and takes the later value, as JSON.parse does; the result
// reports the first such key. Nesting is limited, so hostile input never exhausts the stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zorvi {

using Json = nlohmann::ordered_json;

namespace json {

// Arrays and objects nested deeper than this are invalid.
inline constexpr std::size_t max_depth = 256;

struct Error {
    std::string message;
    std::size_t offset = 0;  // byte offset in the text at which reading stopped
};

struct DuplicateKey {
    std::string key;
    std::size_t offset = 0;  // byte offset of the later occurrence
};

struct Document {
    Json value;
    std::optional<DuplicateKey> first_duplicate;
};

// Reads one JSON value that makes up the whole text, white space around it allowed. Fails on invalid
// syntax, nesting deeper than `max_depth`, and anything but white space after the value.
[[nodiscard]] Result<Document, Error> read(std::string_view text);

// `read` for callers that do not care about repeated keys.
[[nodiscard]] Result<Json, Error> parse(std::string_view text);

// The member `key` of an object, or null when the value is no object or has no such member, so that a
// missing member is told apart from one that holds null.
[[nodiscard]] const Json* find(const Json& object, std::string_view key);
[[nodiscard]] Json* find(Json& object, std::string_view key);

// Compact JSON text as JSON.stringify prints it: no spaces, numbers by JavaScript's Number::toString
// (NaN and the infinities as null), strings with JSON.stringify's escapes. Ill-formed UTF-8 in a text is
// written as U+FFFD, so the output is always valid UTF-8.
[[nodiscard]] std::string write(const Json& value);
void append(std::string& out, const Json& value);

// A text as a quoted JSON string literal, with the escapes of `write`.
void append_string(std::string& out, std::string_view text);

}  // namespace json
}  // namespace zorvi
