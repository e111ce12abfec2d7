// The media type of a file by its extension: a fixed table of the registered types, read by exact key.
// Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace zorvi::local_fs {

// The type of a lower-case extension without the dot; none when the table has no row for it.
[[nodiscard]] std::optional<std::string_view> media_type_of_extension(std::string_view extension);

// The type of a file name: its extension is the text after the last full stop unless that stop is the
// name's first character; lower-cased. application/octet-stream when there is no extension or no row.
[[nodiscard]] std::string_view media_type_of_name(std::string_view name);

}  // namespace zorvi::local_fs
