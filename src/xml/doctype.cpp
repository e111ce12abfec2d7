/*
 * Scans a DOCTYPE declaration with one moving byte offset and collects the entities declared in
 * it. The loop in DoctypeReader::read recognises each inner declaration by its keyword and hands
 * the offset to a reader for that kind, which returns the last character it has dealt with. The
 * closing brackets are left to the loop, which counts them to find the end of the whole
 * declaration. The first failure ends the read, and no entities are returned with it.
 */
#include "xml/doctype.h"

#include <optional>

#include "base/unicode.h"
#include "js/js_value.h"
#include "js/text.h"

namespace zorvi::xml {
namespace {

// Both ends of a range are included. The gaps matter: 0xD7 and 0xF7, the multiplication and
// division signs, lie between ranges and are refused.
[[nodiscard]] bool is_name_start(char32_t c) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr Range ranges[] = {
        {':', ':'},       {'A', 'Z'},       {'_', '_'},       {'a', 'z'},       {0xC0, 0xD6},
        {0xD8, 0xF6},     {0xF8, 0x2FF},    {0x370, 0x37D},   {0x37F, 0x1FFF},  {0x200C, 0x200D},
        {0x2070, 0x218F}, {0x2C00, 0x2FEF}, {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD},
    };
    for (const Range& range : ranges) {
        if (c >= range.first && c <= range.last) {
            return true;
        }
    }
    return false;
}

// Digits, the hyphen, the full stop, the middle dot and combining marks may follow but not begin a
// name: "a1" is a name, "1a" is not.
[[nodiscard]] bool is_name_character(char32_t c) {
    return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The upper case of the few characters whose upper case spells part of "SYSTEM" or "PUBLIC", and of ASCII;
// other characters are kept as they are, which cannot turn them into either word.
void append_upper(std::string& out, char32_t c) {
    if (c >= 'a' && c <= 'z') {
        out += static_cast<char>(c - 'a' + 'A');
    } else if (c == 0x17F) {  // long s
        out += 'S';
    } else if (c == 0x131) {  // dotless i
        out += 'I';
    } else if (c == 0xFB05 || c == 0xFB06) {  // the st ligatures
        // One character gives two letters here, so the result of upper_six can be longer than six.
        out += "ST";
    } else {
        unicode::append_utf8(out, c);
    }
}

// The declaration is walked by byte offset. Every character that decides anything is ASCII and the text is
// well-formed UTF-8, so stepping one byte at a time passes over a multi-byte character without mistaking
// any of its bytes for markup.
class DoctypeReader {
  public:
    explicit DoctypeReader(std::string_view text) : text_(text) {}

    Result<Doctype> read(std::size_t at);

  private:
    // Each declaration reader starts after its keyword and returns the offset of its last character.
    Result<std::size_t> read_entity(std::size_t at);
    Result<std::size_t> read_element(std::size_t at);
    Result<std::size_t> read_notation(std::size_t at);

    // The bounds test comes first because substr throws when the offset lies past the end; an
    // offset equal to the size gives an empty view.
    [[nodiscard]] bool has_sequence(std::size_t at, std::string_view sequence) const {
        return at <= text_.size() && text_.substr(at).starts_with(sequence);
    }
    [[nodiscard]] std::size_t skip_whitespace(std::size_t at) const;
    // The characters from `at` up to the first white space (or, with `stop_at_quote`, quote) or the end.
    [[nodiscard]] std::string_view name_at(std::size_t at, bool stop_at_quote) const;
    // The next six characters (fewer at the end), upper-cased; `at` moves past them.
    [[nodiscard]] std::string upper_six(std::size_t& at) const;
    // The text between the quote at `at` and the next same quote; `at` moves past the closing quote.
    [[nodiscard]] Result<std::string_view> quoted_value(std::size_t& at, std::string_view kind) const;

    // A view of the caller's text, which must stay alive during the read. The entities are copied
    // out of it as strings.
    std::string_view text_;
    // Moved into the result when the read succeeds, so a reader serves for one read.
    std::vector<DoctypeEntity> entities_;
};

Result<Doctype> DoctypeReader::read(std::size_t at) {
    // Starts at the fourth character of the declaration; the three before it are not examined
    // here. Nine characters on, the text after the keyword begins.
    if (!has_sequence(at + 3, "OCTYPE")) {
        return fail(std::string("Invalid Tag instead of DOCTYPE"));
    }
    std::size_t j = at + 9;
    if (j >= text_.size()) {
        return fail(std::string("Unclosed DOCTYPE"));
    }
    // The DOCTYPE itself counts as one open declaration. In "<!DOCTYPE a [<!ENTITY e 'v'>]>" the
    // entity raises the depth to 2, its bracket at offset 27 lowers it to 1, and the bracket at 29
    // brings it to 0, which ends the read.
    int depth = 1;
    // Set by "["; before it, a comment is the only inner markup accepted.
    bool body = false;
    bool comment = false;
    for (; j < text_.size(); ++j) {
        const char c = text_[j];
        if (c == '<' && !comment) {
            // A comment has no reader: the offset stays where it is and the loop itself walks
            // through the comment's characters.
            Result<std::size_t> last = j;
            if (body && has_sequence(j + 1, "!ENTITY")) {
                // The keyword with its "!" takes seven characters after the "<", so the offset 8
                // further on is the first one behind it; the longer keywords below add 9 and 10.
                last = read_entity(j + 8);
            } else if (body && has_sequence(j + 1, "!ELEMENT")) {
                last = read_element(j + 9);
            } else if (body && has_sequence(j + 1, "!ATTLIST")) {
                // The last letter of the keyword. Nothing in an attribute list is checked; the
                // loop steps over it to the closing bracket.
                last = j + 8;
            } else if (body && has_sequence(j + 1, "!NOTATION")) {
                last = read_notation(j + 10);
            } else if (has_sequence(j + 1, "!--")) {
                comment = true;
            } else {
                return fail(std::string("Invalid DOCTYPE"));
            }
            if (!last) {
                return fail(last.error());
            }
            // The loop's increment then lands on the character after the returned one. A reader
            // that returned one more would hide the closing bracket from the count.
            j = *last;
            ++depth;
        } else if (c == '>') {
            // Inside a comment a bracket counts only straight after two hyphens, so the ones in
            // "<x> >" leave the depth alone.
            if (!comment) {
                --depth;
            } else if (j >= 2 && text_[j - 1] == '-' && text_[j - 2] == '-') {
                comment = false;
                --depth;
            }
            if (depth == 0) {
                return Doctype{std::move(entities_), j};
            }
        } else if (c == '[') {
            body = true;
        }
    }
    return fail(std::string("Unclosed DOCTYPE"));
}

// Checks the name, then the refused forms, then the value, and the order decides the message: "%
// e" already fails as a name, while a "%" in the value's place is reported as a parameter entity.
Result<std::size_t> DoctypeReader::read_entity(std::size_t at) {
    at = skip_whitespace(at);
    const std::string_view name = name_at(at, true);
    if (!is_xml_name(name)) {
        return fail("Invalid entity name " + std::string(name));
    }
    at = skip_whitespace(at + name.size());
    // Works on a copy of the offset, since upper_six moves it and the value still has to be read
    // from `at`.
    if (std::size_t after = at; upper_six(after) == "SYSTEM") {
        return fail(std::string("External entities are not supported"));
    }
    if (at < text_.size() && text_[at] == '%') {
        return fail(std::string("Parameter entities are not supported"));
    }
    const auto value = quoted_value(at, "entity");
    if (!value) {
        return fail(value.error());
    }
    const std::size_t closing_quote = at - 1;
    // Counts UTF-16 units, not bytes; exactly 10000 is still accepted.
    if (const std::size_t units = js::utf16_len(*value); units > max_entity_units) {
        return fail("Entity \"" + std::string(name) + "\" size (" + std::to_string(units) +
                    ") exceeds maximum allowed size (10000)");
    }
    // Skipped without failing: the entity is neither kept nor counted, and an earlier value of the
    // same name stays. No kept value therefore contains a reference to another entity.
    if (value->find('&') != std::string_view::npos) {
        return closing_quote;
    }
    // The message counts the refused entity as well, so with 1000 kept it says 1001.
    if (entities_.size() >= max_entities) {
        return fail("Entity count (" + std::to_string(entities_.size() + 1) +
                    ") exceeds maximum allowed (1000)");
    }
    // A repeated name replaces the value in place, so the entity keeps its first position.
    for (DoctypeEntity& entity : entities_) {
        if (entity.name == name) {
            entity.value = std::string(*value);
            return closing_quote;
        }
    }
    entities_.push_back(DoctypeEntity{std::string(name), std::string(*value)});
    return closing_quote;
}

Result<std::size_t> DoctypeReader::read_element(std::size_t at) {
    at = skip_whitespace(at);
    // Ends at white space alone, so "t(a)" is read as one name and refused for its parenthesis.
    const std::string_view name = name_at(at, false);
    if (!is_xml_name(name)) {
        return fail("Invalid element name: \"" + std::string(name) + "\"");
    }
    at = skip_whitespace(at + name.size());
    // Matched in upper case only, unlike SYSTEM and PUBLIC. Each return gives the offset of the
    // last letter of the word.
    if (has_sequence(at, "EMPTY")) {
        return at + 4;
    }
    if (has_sequence(at, "ANY")) {
        return at + 2;
    }
    if (has_sequence(at, "(")) {
        // Stops at the first closing parenthesis, even of a nested group. For "((a|b),c)" the loop
        // in read passes over the remaining ",c)".
        const std::size_t close = text_.find(')', at + 1);
        if (close == std::string_view::npos) {
            return fail(std::string("Unterminated content model"));
        }
        return close;
    }
    // Reported when the text ends here; otherwise one whole character is quoted, so that the
    // message never holds part of a UTF-8 sequence.
    std::string found = "undefined";
    if (at < text_.size()) {
        found.clear();
        std::size_t probe = at;
        unicode::append_utf8(found, unicode::next_code_point(text_, probe));
    }
    return fail("Invalid Element Expression, found \"" + found + "\"");
}

Result<std::size_t> DoctypeReader::read_notation(std::size_t at) {
    at = skip_whitespace(at);
    const std::string_view name = name_at(at, false);
    if (!is_xml_name(name)) {
        return fail("Invalid entity name " + std::string(name));
    }
    at = skip_whitespace(at + name.size());
    // Six characters, not bytes: a keyword spelled with a character that upper-cases into its letters is
    // longer in UTF-8.
    const std::string keyword = upper_six(at);
    if (keyword != "SYSTEM" && keyword != "PUBLIC") {
        return fail("Expected SYSTEM or PUBLIC, found \"" + keyword + "\"");
    }
    at = skip_whitespace(at);
    // PUBLIC needs one quoted identifier and may have a second, which is read only if a quote
    // follows. SYSTEM needs exactly one, and it must not be empty.
    if (keyword == "PUBLIC") {
        if (const auto public_id = quoted_value(at, "publicIdentifier"); !public_id) {
            return fail(public_id.error());
        }
        at = skip_whitespace(at);
        if (at < text_.size() && (text_[at] == '"' || text_[at] == '\'')) {
            if (const auto system_id = quoted_value(at, "systemIdentifier"); !system_id) {
                return fail(system_id.error());
            }
        }
    } else {
        const auto system_id = quoted_value(at, "systemIdentifier");
        if (!system_id) {
            return fail(system_id.error());
        }
        if (system_id->empty()) {
            return fail(std::string("Missing mandatory system identifier for SYSTEM notation"));
        }
    }
    // The last character passed over, which is white space rather than the quote when spaces
    // follow a lone public identifier.
    return at - 1;
}

// Decodes whole characters, because white space may take several bytes, and moves on only past
// those that qualify.
std::size_t DoctypeReader::skip_whitespace(std::size_t at) const {
    while (at < text_.size()) {
        std::size_t probe = at;
        if (!js::is_whitespace(unicode::next_code_point(text_, probe))) {
            break;
        }
        at = probe;
    }
    return at;
}

// Gives an empty name at the end of the text, which is_xml_name then refuses.
std::string_view DoctypeReader::name_at(std::size_t at, bool stop_at_quote) const {
    std::size_t end = at;
    while (end < text_.size()) {
        std::size_t probe = end;
        const char32_t c = unicode::next_code_point(text_, probe);
        if (js::is_whitespace(c) || (stop_at_quote && (c == '"' || c == '\''))) {
            break;
        }
        end = probe;
    }
    return text_.substr(at, end - at);
}

std::string DoctypeReader::upper_six(std::size_t& at) const {
    std::string out;
    for (int i = 0; i < 6 && at < text_.size(); ++i) {
        append_upper(out, unicode::next_code_point(text_, at));
    }
    return out;
}

// The result is a view into the text, and the other kind of quote may occur inside it. For 'v' at
// offset 24 the closing quote is at 26, the value is one character and `at` becomes 27. On failure
// `at` does not move.
Result<std::string_view> DoctypeReader::quoted_value(std::size_t& at, std::string_view kind) const {
    if (at >= text_.size()) {
        return fail(std::string("Expected quoted string, found \"undefined\""));
    }
    const char quote = text_[at];
    if (quote != '"' && quote != '\'') {
        std::string found;
        std::size_t probe = at;
        unicode::append_utf8(found, unicode::next_code_point(text_, probe));
        return fail("Expected quoted string, found \"" + found + "\"");
    }
    const std::size_t close = text_.find(quote, at + 1);
    if (close == std::string_view::npos) {
        return fail("Unterminated " + std::string(kind) + " value");
    }
    const std::string_view value = text_.substr(at + 1, close - at - 1);
    at = close + 1;
    return value;
}

}  // namespace

Result<Doctype> read_doctype(std::string_view text, std::size_t at) {
    return DoctypeReader(text).read(at);
}

bool is_xml_name(std::string_view name) {
    std::size_t at = 0;
    bool first = true;
    while (at < name.size()) {
        const char32_t c = unicode::next_code_point(name, at);
        if (first ? !is_name_start(c) : !is_name_character(c)) {
            return false;
        }
        first = false;
    }
    // Still set only if no character was read, so an empty text is not a name.
    return !first;
}

}  // namespace zorvi::xml
