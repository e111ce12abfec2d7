// Trimming of Unicode white space (the White_Space property) from UTF-8 text. Pure; any thread.
#pragma once

#include <string_view>

namespace zorvi::release {

// The text without white space at either end; ill-formed UTF-8 is never white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace zorvi::release
