// The named character references that both EMIS XML readers know: the five XML entities and the character
// entity references of HTML 4.01, 253 names in all. Built once on first use; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zorvi::emis_pipes {

// The character that `name` (between "&" and ";") stands for, the name compared exactly; none for a name
// outside the table.
[[nodiscard]] std::optional<char32_t> named_entity(std::string_view name);

// The number of names in the table.
[[nodiscard]] std::size_t named_entity_count();

}  // namespace zorvi::emis_pipes
