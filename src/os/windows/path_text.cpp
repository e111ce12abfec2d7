#include "os/path_text.h"

#include "os/path_rules.h"
#include "os/windows/system_call.h"

namespace zorvi::os {
namespace {

bool is_valid_utf16(std::wstring_view units) {
    for (std::size_t at = 0; at < units.size(); ++at) {
        const wchar_t unit = units[at];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (at + 1 >= units.size() || units[at + 1] < 0xDC00 || units[at + 1] > 0xDFFF) {
                return false;
            }
            ++at;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(wide(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return narrow(path.native());
}

std::optional<std::string> path_to_utf8_strict(const std::filesystem::path& path) {
    if (!is_valid_utf16(path.native())) {
        return std::nullopt;
    }
    return narrow(path.native());
}

PathFlavour native_path_flavour() {
    return PathFlavour::windows;
}

}  // namespace zorvi::os
