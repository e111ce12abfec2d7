// The bridge script (bridge.js beside this header), built into the program.
#pragma once

#include <string_view>

namespace zorvi::shell {

[[nodiscard]] std::string_view bridge_script();

}  // namespace zorvi::shell
