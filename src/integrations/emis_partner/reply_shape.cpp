/*
 * Reduces a parsed reply to facts about its structure: whether it is blank, which keys it has and
 * whether an error text occurs in it. Keys pass through a character filter and a length limit
 * before they are shown, and values are inspected but not returned. The description falls back on
 * the blank test for values that are not objects, and the error search calls itself on nested
 * objects up to a fixed depth.
 */
#include "integrations/emis_partner/reply_shape.h"

#include <array>
#include <string_view>

#include "base/unicode.h"
#include "js/text.h"

namespace zorvi::emis_partner {
namespace {

constexpr std::size_t shown_keys = 12;
constexpr std::size_t shown_key_units = 40;
constexpr int deepest_error_search = 3;

[[nodiscard]] bool is_shown_character(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '.' || c == '@' || c == '#' || c == '-';
}

// Output is ASCII, so its size in bytes equals the count of UTF-16 units shown.
[[nodiscard]] std::string shown_key(std::string_view key) {
    std::string out;
    std::size_t at = 0;
    while (at < key.size() && out.size() < shown_key_units) {
        const char32_t c = unicode::next_code_point(key, at);
        if (is_shown_character(c)) {
            out += static_cast<char>(c);
        } else {
            out += c > 0xFFFF ? "??" : "?";
        }
    }
    // A character above 0xFFFF adds two units at once, so a key of 39 letters followed by one
    // reaches 41 and is cut back to 40 here.
    out.resize(std::min(out.size(), shown_key_units));
    return out;
}

// The key folded as a case-insensitive match folds it: ASCII letters lowered, and the long s, whose
// case partner is "s".
[[nodiscard]] std::string folded(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    std::size_t at = 0;
    while (at < key.size()) {
        const char32_t c = unicode::next_code_point(key, at);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == 0x17F) {
            out += 's';
        } else {
            unicode::append_utf8(out, c);
        }
    }
    return out;
}

// The words match anywhere in the key, so "errorCode" and "StatusMessageId" both count. They have
// to stay in lower case, because they are compared with the folded key.
[[nodiscard]] bool names_error_text(std::string_view key) {
    static constexpr std::array<std::string_view, 6> words = {"error",       "fault",  "message",
                                                              "description", "detail", "reason"};
    const std::string lowered = folded(key);
    for (const std::string_view word : words) {
        if (lowered.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

[[nodiscard]] bool is_error_text_value(const JsValue& value) {
    if (value.num() == nullptr && value.str() == nullptr) {
        return false;
    }
    // A number is turned into text first, so 0 becomes "0" and counts as an error text.
    return !js::trim(value.to_js_string()).empty();
}

}  // namespace

bool is_blank_value(const JsValue& value) {
    if (value.is_nullish()) {
        return true;
    }
    if (const std::string* text = value.str()) {
        return js::trim(*text).empty();
    }
    if (const JsObject* object = value.obj()) {
        return object->empty();
    }
    return false;
}

std::string describe_value_shape(const JsValue& value) {
    const JsObject* object = value.obj();
    if (object == nullptr) {
        // Objects have already left this path, so an object without entries is described as "[]"
        // and not as "empty".
        return is_blank_value(value) ? "empty" : "text";
    }
    std::string out = "[";
    for (std::size_t i = 0; i < object->size() && i < shown_keys; ++i) {
        if (i != 0) {
            out += ',';
        }
        out += shown_key((*object)[i].key);
    }
    if (object->size() > shown_keys) {
        out += ",+" + std::to_string(object->size() - shown_keys);
    }
    out += ']';
    return out;
}

bool has_error_text(const JsValue& value, int depth) {
    const JsObject* object = value.obj();
    if (depth > deepest_error_search || object == nullptr) {
        return false;
    }
    // This level is checked in full before any nested object is entered. With a start at 1, A > B
    // > Reason finds Reason at depth 3, while A > B > C > Reason would need depth 4 and is not
    // found.
    for (const JsEntry& entry : *object) {
        if (names_error_text(entry.key) && is_error_text_value(entry.value)) {
            return true;
        }
    }
    for (const JsEntry& entry : *object) {
        if (has_error_text(entry.value, depth + 1)) {
            return true;
        }
    }
    return false;
}

}  // namespace zorvi::emis_partner
