// The DOCTYPE declaration of an XML text, read for the internal entities that it declares. Element,
// attribute-list and notation declarations are checked for their basic shape and passed over; external and
// parameter entities are refused; at most `max_entities` entities of at most `max_entity_units` UTF-16
// code units each are kept. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "xml/entities.h"

namespace zorvi::xml {

inline constexpr std::size_t max_entities = 1000;
inline constexpr std::size_t max_entity_units = 10000;

struct Doctype {
    std::vector<DoctypeEntity> entities;  // in order of first declaration; a later value wins
    std::size_t end = 0;                  // offset of the declaration's final ">"
};

// Reads the declaration whose "<" is at `at` in the (well-formed UTF-8) text. Fails with the reader's
// texts, among them "Invalid Tag instead of DOCTYPE", "Unclosed DOCTYPE", "Invalid DOCTYPE",
// "External entities are not supported" and "Parameter entities are not supported".
[[nodiscard]] Result<Doctype> read_doctype(std::string_view text, std::size_t at);

// Whether the text is an XML name: one name-start character, then name characters, none beyond U+FFFF.
[[nodiscard]] bool is_xml_name(std::string_view name);

}  // namespace zorvi::xml
