#include "os/registry.h"

#include "base/unicode.h"

namespace zorvi::os {

std::u16string registry_utf16(const std::vector<std::uint8_t>& data) {
    std::u16string units;
    units.reserve(data.size() / 2);
    for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
        units.push_back(static_cast<char16_t>(data[at] | (data[at + 1] << 8)));
    }
    return units;
}

std::vector<std::uint8_t> registry_string_data(std::string_view text) {
    std::u16string units = unicode::utf8_to_utf16(text);
    units.push_back(u'\0');
    std::vector<std::uint8_t> data;
    data.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return data;
}

}  // namespace zorvi::os
