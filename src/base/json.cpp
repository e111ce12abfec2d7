/*
 * Reads JSON text into a Json tree by recursive descent and writes such trees back without white
 * space. read() runs a Reader over the text and returns the value with the first repeated key it
 * recorded, while parse() passes on the value alone. Writing goes through append(), which recurses
 * over the tree and hands strings and numbers to helpers that add to the same output string.
 */
#include "base/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/number_text.h"
#include "base/unicode.h"

namespace zorvi::json {
namespace {

// Objects with more members than this find repeated keys through a hash index rather than a scan, so
// that a hostile object of many keys costs linear time.
constexpr std::size_t indexed_object_size = 16;

[[nodiscard]] bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for anything but a hexadecimal digit, which read_hex4() takes as the sign to stop.
[[nodiscard]] int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

[[nodiscard]] bool is_high_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

[[nodiscard]] bool is_low_surrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// A parser for one text, used for a single call of document(). The read functions share the cursor
// at_: each starts with it on the first character of its construct and, on success, leaves it just
// past the last. On failure the cursor stays where reading stopped, because error() reports it as
// the offset. The text is only viewed, so it must outlive the Reader.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    Result<Document, Error> document() {
        skip_space();
        auto value = read_value(0);
        if (!value) {
            return fail(std::move(value.error()));
        }
        skip_space();
        // Without this check "1 2" would be accepted as 1.
        if (at_ < text_.size()) {
            return error("unexpected text after the JSON value");
        }
        // Moves the recorded key out, so the Reader is spent after this.
        return Document{std::move(*value), std::move(first_duplicate_)};
    }

  private:
    std::unexpected<Error> error(std::string message) const { return fail(Error{std::move(message), at_}); }

    // Reports whatever stands at the cursor, so callers must not move past the offending character
    // first. Printable ASCII is quoted; a space, control character or non-ASCII byte is shown as a
    // number, such as 0x0a for a line feed, which keeps the message readable and valid text.
    std::unexpected<Error> unexpected() const {
        if (at_ >= text_.size()) {
            return error("unexpected end of JSON text");
        }
        const auto byte = static_cast<unsigned char>(text_[at_]);
        if (byte >= 0x21 && byte < 0x7F) {
            return error(fmt::format("unexpected character '{}'", static_cast<char>(byte)));
        }
        return error(fmt::format("unexpected byte 0x{:02x}", byte));
    }

    void skip_space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // Moves the cursor only on a match, so callers can try one character after another at the same
    // place.
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // Looks no further than the word itself: in "truex" the word is taken and the 'x' is refused
    // by whoever reads on. A mismatch leaves the cursor on the first letter, which the error then
    // names.
    bool take_word(std::string_view word) {
        if (text_.substr(at_, word.size()) == word) {
            at_ += word.size();
            return true;
        }
        return false;
    }

    // Picks the reader from the first character alone, which is enough to tell JSON values apart.
    // White space before the value must already be skipped. The depth counts the containers around
    // the value, so the outermost array or object is read at depth 1 and scalars never add to it.
    Result<Json, Error> read_value(std::size_t depth) {
        if (at_ >= text_.size()) {
            return unexpected();
        }
        switch (text_[at_]) {
            case '{':
                return read_object(depth + 1);
            case '[':
                return read_array(depth + 1);
            case '"': {
                auto text = read_string();
                if (!text) {
                    return fail(std::move(text.error()));
                }
                return Json(std::move(*text));
            }
            case 't':
                if (take_word("true")) {
                    return Json(true);
                }
                break;
            case 'f':
                if (take_word("false")) {
                    return Json(false);
                }
                break;
            case 'n':
                if (take_word("null")) {
                    return Json(nullptr);
                }
                break;
            default:
                if (text_[at_] == '-' || is_digit(text_[at_])) {
                    return read_number();
                }
        }
        return unexpected();
    }

    Result<Json, Error> read_array(std::size_t depth) {
        // Bounds the recursion between read_value() and the container readers, so that a long run
        // of '[' ends in an error instead of exhausting the stack. Exactly max_depth nested
        // containers still pass.
        if (depth > max_depth) {
            return error(fmt::format("JSON nested deeper than {} levels", max_depth));
        }
        ++at_;
        Json array = Json::array();
        auto& elements = array.get_ref<Json::array_t&>();
        skip_space();
        // The empty array is settled here, before the loop. Inside the loop a value must follow
        // each comma, so "[1,]" fails on the ']'.
        if (take(']')) {
            return array;
        }
        while (true) {
            skip_space();
            auto element = read_value(depth);
            if (!element) {
                return element;
            }
            elements.push_back(std::move(*element));
            skip_space();
            if (take(']')) {
                return array;
            }
            if (!take(',')) {
                return unexpected();
            }
        }
    }

    Result<Json, Error> read_object(std::size_t depth) {
        if (depth > max_depth) {
            return error(fmt::format("JSON nested deeper than {} levels", max_depth));
        }
        ++at_;
        Json object = Json::object();
        // Working on the underlying sequence lets members be appended directly, with the search
        // for repeated keys left to find_member(). Members keep the order of the text.
        auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
        std::unordered_map<std::string, std::size_t> index;
        skip_space();
        if (take('}')) {
            return object;
        }
        while (true) {
            skip_space();
            // Remembers where the key's opening quote stands, since the cursor will be past the
            // value by the time a repetition is noticed.
            const std::size_t key_offset = at_;
            if (at_ >= text_.size() || text_[at_] != '"') {
                return unexpected();
            }
            auto key = read_string();
            if (!key) {
                return fail(std::move(key.error()));
            }
            skip_space();
            if (!take(':')) {
                return unexpected();
            }
            skip_space();
            auto value = read_value(depth);
            if (!value) {
                return value;
            }
            const auto existing = find_member(members, index, *key);
            if (existing) {
                // The last value wins but keeps the first one's place: {"a":1,"b":2,"a":3} becomes
                // a=3, b=2, and the duplicate is recorded as "a" at offset 13. Later duplicates
                // don't replace that record, which is shared by all objects of the text.
                members[*existing].second = std::move(*value);
                if (!first_duplicate_) {
                    first_duplicate_ = DuplicateKey{std::move(*key), key_offset};
                }
            } else {
                members.emplace_back(std::move(*key), std::move(*value));
                // Must follow the append, because the index is filled from the members; the local
                // key has been moved from by then.
                add_to_index(members, index);
            }
            skip_space();
            if (take('}')) {
                return object;
            }
            if (!take(',')) {
                return unexpected();
            }
        }
    }

    // Up to 16 members are scanned and the index is still empty; from 17 on only the index is
    // asked. This threshold must agree with the one in add_to_index(), or existing keys would be
    // missed.
    static std::optional<std::size_t> find_member(const Json::object_t::Container& members,
                                                  const std::unordered_map<std::string, std::size_t>& index,
                                                  const std::string& key) {
        if (members.size() <= indexed_object_size) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].first == key) {
                    return i;
                }
            }
            return std::nullopt;
        }
        const auto found = index.find(key);
        return found == index.end() ? std::nullopt : std::optional(found->second);
    }

    static void add_to_index(const Json::object_t::Container& members,
                             std::unordered_map<std::string, std::size_t>& index) {
        // The seventeenth member triggers the indexing of all seventeen; after that each new
        // member is added alone. Small objects thus never pay for hashing. Positions remain valid
        // because members are only appended or overwritten in place, never removed.
        if (members.size() == indexed_object_size + 1) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                index.emplace(members[i].first, i);
            }
        } else if (members.size() > indexed_object_size) {
            index.emplace(members.back().first, members.size() - 1);
        }
    }

    // Starts on the opening quote. Stretches of plain ASCII are copied in one go, and the loop
    // stops only at a quote, a backslash, a non-ASCII byte, a control character or the end of the
    // text.
    Result<std::string, Error> read_string() {
        ++at_;
        std::string out;
        while (true) {
            const std::size_t run = at_;
            while (at_ < text_.size() && is_plain(text_[at_])) {
                ++at_;
            }
            out.append(text_, run, at_ - run);
            if (at_ >= text_.size()) {
                return unexpected();
            }
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '"') {
                ++at_;
                return out;
            }
            if (byte == '\\') {
                if (auto escaped = read_escape(out); !escaped) {
                    return fail(std::move(escaped.error()));
                }
            } else if (byte >= 0x80) {
                // Non-ASCII text is decoded and encoded again rather than copied. The loop counts
                // on next_code_point() to advance the cursor, as nothing else here does.
                unicode::append_utf8(out, unicode::next_code_point(text_, at_));
            } else {
                return error("control character in a JSON string");
            }
        }
    }

    static bool is_plain(char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
    }

    // Starts on the backslash and appends the character that the escape stands for.
    Result<void, Error> read_escape(std::string& out) {
        ++at_;
        if (at_ >= text_.size()) {
            return unexpected();
        }
        // The two strings run in parallel: the letter at position 4, 'n', maps to the line feed at
        // position 4. An edit to one needs the same edit to the other.
        static constexpr std::string_view letters = "\"\\/bfnrt";
        static constexpr std::string_view meanings = "\"\\/\b\f\n\r\t";
        const char letter = text_[at_];
        if (const auto found = letters.find(letter); found != std::string_view::npos) {
            out += meanings[found];
            ++at_;
            return {};
        }
        if (letter != 'u') {
            return error("invalid escape in a JSON string");
        }
        ++at_;
        auto unit = read_hex4();
        if (!unit) {
            return fail(std::move(unit.error()));
        }
        char32_t code_point = *unit;
        if (is_high_surrogate(code_point) && text_.substr(at_, 2) == "\\u") {
            const std::size_t pair_start = at_;
            at_ += 2;
            auto low = read_hex4();
            if (!low) {
                return fail(std::move(low.error()));
            }
            if (is_low_surrogate(*low)) {
                code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
            } else {
                at_ = pair_start;
            }
        }
        // A surrogate still present here has no partner and can't be encoded as UTF-8. A joined
        // pair is at least 0x10000 and passes untouched.
        if (is_high_surrogate(code_point) || is_low_surrogate(code_point)) {
            code_point = unicode::replacement_character;
        }
        unicode::append_utf8(out, code_point);
        return {};
    }

    Result<char32_t, Error> read_hex4() {
        char32_t value = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            // The end of the text counts as a bad digit. The cursor stays on the failing position,
            // which becomes the error's offset.
            const int digit = at_ < text_.size() ? hex_value(text_[at_]) : -1;
            if (digit < 0) {
                return error("invalid \\u escape in a JSON string");
            }
            value = value << 4 | static_cast<char32_t>(digit);
        }
        return value;
    }

    // JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    Result<Json, Error> read_number() {
        const std::size_t start = at_;
        const bool negative = take('-');
        // A leading zero ends the integer part, so in "01" the '1' is left over and the caller
        // refuses it. A '-' with no digit after it fails here.
        if (!take('0') && !skip_digits()) {
            return unexpected();
        }
        bool integral = true;
        if (take('.')) {
            integral = false;
            if (!skip_digits()) {
                return unexpected();
            }
        }
        if (take('e') || take('E')) {
            integral = false;
            // The sign is optional and at most one is taken, so "1e+-5" fails for want of a digit.
            if (!take('+')) {
                take('-');
            }
            if (!skip_digits()) {
                return unexpected();
            }
        }
        const std::string_view literal = text_.substr(start, at_ - start);
        // The type follows the spelling: 5 is stored as unsigned, -5 as signed, and 5.0 or 5e0 as
        // floating point. A result of zero after '-' falls through to the decimal path, since an
        // integer could not keep the sign of -0.
        if (integral && negative) {
            if (const auto value = number_text::parse_int64(literal); value && *value != 0) {
                return Json(*value);
            }
        } else if (integral) {
            if (const auto value = number_text::parse_uint64(literal)) {
                return Json(*value);
            }
        }
        // Fractions, exponents, integers beyond 64 bits and -0, which JavaScript keeps apart from 0.
        return Json(*number_text::parse_decimal(literal));
    }

    // Tells whether at least one digit was there, which the grammar demands after '.', after the
    // exponent mark and at the start of a number.
    bool skip_digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && is_digit(text_[at_])) {
            ++at_;
        }
        return at_ > start;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::optional<DuplicateKey> first_duplicate_;
};

// 24 characters hold any 64-bit integer, as the longest, -9223372036854775808, takes 20; the
// conversion therefore can't run out of room.
void append_integer(std::string& out, auto value) {
    std::array<char, 24> buffer;
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    out.append(buffer.data(), end);
}

}  // namespace

Result<Document, Error> read(std::string_view text) {
    return Reader(text).document();
}

// Drops the record of repeated keys; callers who must refuse or report them need read().
Result<Json, Error> parse(std::string_view text) {
    auto document = read(text);
    if (!document) {
        return fail(std::move(document.error()));
    }
    return std::move(document->value);
}

// Scans the members in order and returns null both for a missing key and for a value that is not
// an object. The pointer refers into the object, so adding or removing members may invalidate it.
const Json* find(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

Json* find(Json& object, std::string_view key) {
    // as_const selects the const overload; without it this function would call itself forever.
    // Casting const away is sound because the caller's object was passed as non-const.
    return const_cast<Json*>(find(std::as_const(object), key));
}

void append_string(std::string& out, std::string_view text) {
    static constexpr std::string_view hex = "0123456789abcdef";
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t run = at;
        while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x20 &&
               static_cast<unsigned char>(text[at]) < 0x80 && text[at] != '"' && text[at] != '\\') {
            ++at;
        }
        out.append(text, run, at - run);
        if (at >= text.size()) {
            break;
        }
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80) {
            unicode::append_utf8(out, unicode::next_code_point(text, at));
            continue;
        }
        // Steps over the byte before the switch, as every case below handles exactly this one. The
        // non-ASCII branch skips this step because decoding moves the position itself.
        ++at;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
        }
    }
    out += '"';
}

// Adds to the end of the string without clearing it, which lets nested values build one output
// with no temporary strings.
void append(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                append_string(out, name);
                out += ':';
                append(out, member);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value.get_ref<const Json::array_t&>()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                append(out, element);
            }
            out += ']';
            return;
        }
        case Json::value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            append_integer(out, value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            append_integer(out, value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float: {
            const double number = value.get<double>();
            // JSON has no notation for infinities and NaN, so they are written as null and don't
            // read back as numbers.
            if (std::isfinite(number)) {
                number_text::append_js_text(out, number);
            } else {
                out += "null";
            }
            return;
        }
        case Json::value_t::null:
        // Binary and discarded values have no JSON form either and share the text of null.
        case Json::value_t::binary:
        case Json::value_t::discarded:
            out += "null";
            return;
    }
}

std::string write(const Json& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace zorvi::json
