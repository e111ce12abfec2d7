// Which copy of the web application the program shows and how much development machinery is on. The
// names are wire values: command line, environment, mode file, log lines, window titles. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zorvi::integrations {

enum class DesktopMode : std::uint8_t { production = 0, pre_prod = 1, test = 2, debug = 3, vm_test = 4 };

// "production", "preProd", "test", "debug" or "vm-test".
[[nodiscard]] std::string_view desktop_mode_name(DesktopMode mode);

// The mode whose name is exactly `text`, case included and without trimming; none for any other text.
[[nodiscard]] std::optional<DesktopMode> parse_desktop_mode(std::string_view text);

// production and preProd: the modes that talk to the real web application and update themselves.
[[nodiscard]] bool is_release_mode(DesktopMode mode);

}  // namespace zorvi::integrations
