#include "base/uuid.h"

#include <array>
#include <cstdint>

#include "base/digest.h"

namespace zorvi {

std::string uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    random_bytes(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string hex = hex_lower(bytes);
    for (std::size_t at : {8u, 13u, 18u, 23u}) {
        hex.insert(at, 1, '-');
    }
    return hex;
}

}  // namespace zorvi
