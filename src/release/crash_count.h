// One record of the launcher's crash map as the launcher and the updater both read it. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "base/json.h"

namespace zorvi::release {

// A JSON number clamped to 0 .. 4294967295 and truncated toward zero; nothing for any other value.
[[nodiscard]] std::optional<std::uint32_t> crash_count(const Json& value);

}  // namespace zorvi::release
