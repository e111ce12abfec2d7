/*
 * Converts between paths and UTF-8 text. Linux names are plain bytes, so the lenient conversions
 * may change a name, while the strict one returns nullopt for bytes that are not UTF-8.
 */
#include "os/path_text.h"

#include "base/unicode.h"
#include "os/path_rules.h"

namespace zorvi::os {

std::filesystem::path path_from_utf8(std::string_view text) {
    return unicode::to_valid_utf8(text);
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return unicode::to_valid_utf8(path.native());
}

std::optional<std::string> path_to_utf8_strict(const std::filesystem::path& path) {
    if (!unicode::is_valid_utf8(path.native())) {
        return std::nullopt;
    }
    return path.native();
}

PathFlavour native_path_flavour() {
    return PathFlavour::posix;
}

}  // namespace zorvi::os
