/*
 * Copies text byte by byte and puts a reference in place of the characters that the caller lists;
 * UTF-8 sequences pass through whole, since the table holds only ASCII.
 */
#include "xml/escape.h"

#include <array>
#include <utility>

namespace zorvi::xml {
namespace {

constexpr std::array<std::pair<char, std::string_view>, 8> references{{
    {'&', "&amp;"},
    {'<', "&lt;"},
    {'>', "&gt;"},
    {'"', "&quot;"},
    {'\'', "&apos;"},
    {'\t', "&#x9;"},
    {'\n', "&#xA;"},
    {'\r', "&#xD;"},
}};

std::string_view reference_of(char c) {
    for (const auto& [character, reference] : references) {
        if (character == c)
            return reference;
    }
    return {};
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, std::string_view escaped) {
    for (const char c : text) {
        // Both conditions must hold: the caller lists the character and the table has a reference
        // for it. An empty reference means that the character is copied.
        const std::string_view reference = escaped.find(c) != std::string_view::npos ? reference_of(c) : "";
        if (reference.empty())
            out += c;
        else
            out += reference;
    }
}

std::string escape(std::string_view text, std::string_view escaped) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, escaped);
    return out;
}

}  // namespace zorvi::xml
