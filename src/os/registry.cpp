#include "os/registry.h"

namespace zorvi::os {

std::u16string registry_utf16(const std::vector<std::uint8_t>& data) {
    std::u16string units;
    units.reserve(data.size() / 2);
    for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
        units.push_back(static_cast<char16_t>(data[at] | (data[at + 1] << 8)));
    }
    return units;
}

}  // namespace zorvi::os
