#include "launcher/arguments.h"

#include <algorithm>

namespace zorvi::launcher {

namespace {

constexpr std::string_view link_scheme = "zorvi:";

struct ActingSwitchName {
    ActingSwitch which;
    std::string_view name;
};
constexpr ActingSwitchName acting_switches[] = {
    {ActingSwitch::uninstall_stage_two, "--uninstall-stage2"},
    {ActingSwitch::remove_legacy_machine_install, "--remove-legacy-machine-install"},
    {ActingSwitch::install_bundled_stage_two, "--install-bundled-stage2"},
};

bool is_link(std::string_view argument) {
    if (argument.size() < link_scheme.size()) {
        return false;
    }
    return std::equal(link_scheme.begin(), link_scheme.end(), argument.begin(), [](char scheme, char c) {
        return scheme == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    });
}

bool is_permitted_mode(std::string_view value) {
    return value == "production" || value == "preProd";
}

bool is_launcher_switch(std::string_view argument) {
    return std::find(launcher_switches.begin(), launcher_switches.end(), argument) != launcher_switches.end();
}

}  // namespace

std::vector<std::string> trusted_arguments(std::span<const std::string> arguments) {
    std::vector<std::string> trusted;
    std::size_t at = 0;
    for (; at < arguments.size(); ++at) {
        trusted.push_back(arguments[at]);
        if (at > 0 && is_link(arguments[at])) {
            ++at;
            break;
        }
    }
    for (; at < arguments.size(); ++at) {
        if (arguments[at] == "--mode" && at + 1 < arguments.size() && is_permitted_mode(arguments[at + 1])) {
            trusted.push_back(arguments[at]);
            trusted.push_back(arguments[at + 1]);
            ++at;
        }
    }
    return trusted;
}

std::optional<ActingSwitch> find_acting_switch(std::span<const std::string> trusted) {
    for (const ActingSwitchName& acting : acting_switches) {
        if (std::find(trusted.begin(), trusted.end(), acting.name) != trusted.end()) {
            return acting.which;
        }
    }
    return std::nullopt;
}

std::vector<std::string> filter_forwarded_args(std::span<const std::string> trusted) {
    std::vector<std::string> forwarded;
    for (std::size_t i = 1; i < trusted.size(); ++i) {
        if (!is_launcher_switch(trusted[i])) {
            forwarded.push_back(trusted[i]);
        }
    }
    return forwarded;
}

}  // namespace zorvi::launcher
