/*
 * Copies text to a new string while replacing its references in one pass from left to right.
 * `replace` finds an "&", `reference_end` looks a limited distance ahead for the ";", and
 * `append_replacement` decides what the name between them gives, handing numeric references to
 * `append_character`. A result of false means that the reference stays as written, while true with
 * nothing appended removes it. The table set by `set_entities` can change between calls, but the
 * expansion count only grows, so it covers the whole life of the replacer.
 */
#include "xml/entities.h"

#include <cmath>
#include <optional>

#include "base/unicode.h"
#include "js/js_value.h"
#include "js/number.h"

namespace zorvi::xml {
namespace {

// The longest reference name, counted in UTF-16 code units, for which a ";" is looked for.
constexpr std::size_t max_reference_units = 32;

// Names match exactly, case included, so "LT" is not found and "&LT;" stays as written unless the
// DOCTYPE declares it.
[[nodiscard]] std::optional<std::string_view> builtin_entity(std::string_view name) {
    struct Builtin {
        std::string_view name;
        std::string_view text;
    };
    static constexpr Builtin builtins[] = {
        {"gt", ">"}, {"lt", "<"}, {"apos", "'"}, {"quot", "\""}, {"amp", "&"},
    };
    for (const Builtin& builtin : builtins) {
        if (builtin.name == name) {
            return builtin.text;
        }
    }
    return std::nullopt;
}

// The end of the reference name that starts at `from` (just after "&"): the offset of the first ";" within
// the next `max_reference_units + 1` code units, or nothing.
[[nodiscard]] std::optional<std::size_t> reference_end(std::string_view text, std::size_t from) {
    std::size_t units = 0;
    std::size_t at = from;
    // With a limit of 32, a ";" right after 32 one-unit characters is still found. After 33 the
    // count passes the limit and the loop ends before looking at the next character.
    while (at < text.size() && units <= max_reference_units) {
        if (text[at] == ';') {
            return at;
        }
        const char32_t c = unicode::next_code_point(text, at);
        units += c > 0xFFFF ? 2 : 1;
    }
    return std::nullopt;
}

[[nodiscard]] bool is_xml_character(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// `js::parse_int` stops at the first character that is not a digit and would read "65x" as 65.
// This test on the whole text keeps "&#65x;" as written.
[[nodiscard]] bool is_all_digits(std::string_view digits, int radix) {
    if (digits.empty()) {
        return false;
    }
    for (const char c : digits) {
        const bool decimal = c >= '0' && c <= '9';
        const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!decimal && !(radix == 16 && hex)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void EntityReplacer::set_entities(std::vector<DoctypeEntity> entities) {
    entities_.clear();
    for (DoctypeEntity& entity : entities) {
        // The length is taken before the value is moved into the table. When a name occurs twice
        // in the list, the later entry wins.
        const std::size_t units = js::utf16_len(entity.value);
        entities_.insert_or_assign(std::move(entity.name), Entity{std::move(entity.value), units});
    }
}

Result<std::string> EntityReplacer::replace(std::string_view text) {
    std::size_t amp = text.find('&');
    if (amp == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    // `copied` is the start of the source text not yet in `out`. In "&&amp;" the first "&" reads
    // the name "&amp", which matches nothing, so the search resumes one byte on and finds "amp";
    // the first "&" is then copied as plain text.
    while (amp != std::string_view::npos) {
        std::size_t resume = amp + 1;
        if (const auto end = reference_end(text, amp + 1)) {
            out.append(text.substr(copied, amp - copied));
            copied = amp;
            const auto replaced = append_replacement(out, text.substr(amp + 1, *end - amp - 1));
            if (!replaced) {
                return fail(replaced.error());
            }
            if (*replaced) {
                copied = *end + 1;
                resume = copied;
            }
        }
        amp = text.find('&', resume);
    }
    out.append(text.substr(copied));
    return out;
}

Result<bool> EntityReplacer::append_replacement(std::string& out, std::string_view name) {
    if (name.empty()) {
        return false;
    }
    if (name.front() == '#') {
        return append_character(out, name.substr(1));
    }
    if (const auto found = entities_.find(name); found != entities_.end()) {
        // The units are counted before the text is appended, so a failing replacement never grows
        // `out`. A total of exactly the maximum still passes.
        expanded_units_ += found->second.units;
        if (expanded_units_ > max_entity_expansion) {
            return fail(std::string("Entity expansion exceeds maximum allowed size (10000000)"));
        }
        out += found->second.value;
        return true;
    }
    if (const auto builtin = builtin_entity(name)) {
        out += *builtin;
        return true;
    }
    return false;
}

bool EntityReplacer::append_character(std::string& out, std::string_view reference) const {
    int radix = 10;
    std::string_view digits = reference;
    if (digits.starts_with('x') || digits.starts_with('X')) {
        radix = 16;
        digits.remove_prefix(1);
    }
    const double v = js::parse_int(digits, radix);
    // NaN means that there were no digits, as in "&#x;". The upper bound 1114111 is 0x10FFFF, the
    // last Unicode code point.
    if (std::isnan(v) || v < 0 || v > 1114111) {
        return false;
    }
    const auto c = static_cast<std::uint32_t>(v);
    // These are removed even in XML 1.1 and with decoding off, because this test comes before both
    // settings are looked at.
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) {
        return true;
    }
    const bool control = c <= 31 && c != 9 && c != 10 && c != 13;
    if (control && !xml11_) {
        return true;
    }
    // In XML 1.1 a control reference such as "&#x1F;" gets this far, but it is no character by
    // `is_xml_character`, so it stays as written.
    if (decode_character_references_ && is_xml_character(c) && is_all_digits(digits, radix)) {
        unicode::append_utf8(out, c);
        return true;
    }
    return false;
}

}  // namespace zorvi::xml
