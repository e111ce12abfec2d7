// The message in which a second start hands its working folder and arguments to the first instance.
// Pure functions; any thread. The reader takes bytes from another process, so it checks every length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "window_shell/single_instance.h"

namespace zorvi::window_shell {

// Larger hand-overs are refused: a command line is far smaller.
inline constexpr std::size_t max_instance_message = 1 << 20;
inline constexpr std::size_t max_instance_arguments = 4096;

// Fails when the start exceeds the limits above.
[[nodiscard]] Result<std::string> encode_second_start(const SecondStart& start);

// Fails on a message that is truncated, too long, has trailing bytes or exceeds the limits.
[[nodiscard]] Result<SecondStart> decode_second_start(std::string_view message);

}  // namespace zorvi::window_shell
