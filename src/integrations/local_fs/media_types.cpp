#include "integrations/local_fs/media_types.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "base/text_case.h"

namespace zorvi::local_fs {
namespace {

struct MediaTypeRow {
    std::string_view extension;
    std::string_view type;
};

// Sorted by extension, so a lookup is a binary search and needs no start-up work.
constexpr MediaTypeRow media_type_rows[] = {
#include "integrations/local_fs/media_type_table.inc"
};

static_assert(std::ranges::is_sorted(media_type_rows, {}, &MediaTypeRow::extension));

}  // namespace

std::optional<std::string_view> media_type_of_extension(std::string_view extension) {
    const auto found = std::ranges::lower_bound(media_type_rows, extension, {}, &MediaTypeRow::extension);
    if (found == std::end(media_type_rows) || found->extension != extension)
        return std::nullopt;
    return found->type;
}

std::string_view media_type_of_name(std::string_view name) {
    constexpr std::string_view unknown = "application/octet-stream";
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return unknown;
    const std::string extension = text_case::to_lower(name.substr(dot + 1));
    return media_type_of_extension(extension).value_or(unknown);
}

}  // namespace zorvi::local_fs
