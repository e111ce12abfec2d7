#include "integrations/desktop_mode.h"

#include <array>
#include <utility>

namespace zorvi::integrations {
namespace {

constexpr std::array<std::pair<DesktopMode, std::string_view>, 5> mode_names{{
    {DesktopMode::production, "production"},
    {DesktopMode::pre_prod, "preProd"},
    {DesktopMode::test, "test"},
    {DesktopMode::debug, "debug"},
    {DesktopMode::vm_test, "vm-test"},
}};

}  // namespace

std::string_view desktop_mode_name(DesktopMode mode) {
    for (const auto& [value, name] : mode_names) {
        if (value == mode)
            return name;
    }
    return "production";
}

std::optional<DesktopMode> parse_desktop_mode(std::string_view text) {
    for (const auto& [value, name] : mode_names) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

bool is_release_mode(DesktopMode mode) {
    return mode == DesktopMode::production || mode == DesktopMode::pre_prod;
}

}  // namespace zorvi::integrations
