#include "release/crash_count.h"

#include <cmath>

namespace zorvi::release {

std::optional<std::uint32_t> crash_count(const Json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        return n < 0 ? 0 : n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
    }
    if (value.is_number_float()) {
        double n = value.get<double>();
        if (std::isnan(n) || n <= 0) {
            return 0;
        }
        return n >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(n);
    }
    return std::nullopt;
}

}  // namespace zorvi::release
