#include "shell/start_options.h"

#include <algorithm>

#include <fmt/format.h>

#include "shell/deep_links.h"

namespace zorvi::shell {
namespace {

using integrations::parse_desktop_mode;

constexpr std::string_view mode_variable = "ZORVI_DESKTOP_MODE";

bool begins_with_scheme_word(std::string_view argument) {
    constexpr std::string_view word = "zorvi:";
    if (argument.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = argument[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// The argument after the first one equal to `name`; none when it is missing or last.
std::optional<std::string> value_after(std::span<const std::string> arguments, std::string_view name) {
    const auto found = std::find(arguments.begin(), arguments.end(), name);
    if (found == arguments.end() || found + 1 == arguments.end())
        return std::nullopt;
    return *(found + 1);
}

bool has_argument(std::span<const std::string> arguments, std::string_view name) {
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

}  // namespace

std::vector<std::string> steering_arguments(std::span<const std::string> arguments) {
    std::vector<std::string> kept;
    std::size_t at = 0;
    for (; at < arguments.size() && !begins_with_scheme_word(arguments[at]); ++at)
        kept.push_back(arguments[at]);
    for (; at + 1 < arguments.size(); ++at) {
        const auto mode = parse_desktop_mode(arguments[at + 1]);
        if (arguments[at] == "--mode" && mode && integrations::is_release_mode(*mode)) {
            kept.push_back(arguments[at]);
            kept.push_back(arguments[at + 1]);
            ++at;
        }
    }
    return kept;
}

DesktopMode choose_desktop_mode(std::span<const std::string> arguments, const EnvSnapshot& env,
                                std::optional<DesktopMode> mode_file) {
    if (const auto found = std::find(arguments.begin(), arguments.end(), "--mode");
        found != arguments.end()) {
        if (found + 1 != arguments.end()) {
            if (const auto mode = parse_desktop_mode(*(found + 1)))
                return *mode;
        }
    }
    if (const auto value = release::env_value(env, mode_variable)) {
        if (const auto mode = parse_desktop_mode(*value))
            return *mode;
    }
    for (const auto& argument : arguments) {
        if (const auto mode = parse_desktop_mode(argument))
            return *mode;
    }
    return mode_file.value_or(DesktopMode::production);
}

StartOptions start_options(std::span<const std::string> arguments, const EnvSnapshot& env,
                           std::optional<DesktopMode> mode_file) {
    const std::vector<std::string> steering = steering_arguments(arguments);
    const DesktopMode mode = choose_desktop_mode(steering, env, mode_file);
    const auto host = value_after(steering, "--host");

    StartOptions options;
    if (mode == DesktopMode::vm_test) {
        options.origins = web_app_origins(mode, host ? *host : value_after(steering, "vm-test").value_or(""));
    } else {
        options.origins = web_app_origins(mode, "");
        if (host) {
            if (auto refused = apply_host_override(options.origins, *host); !refused) {
                options.early_log.push_back(std::move(refused.error()));
            }
        }
        if (has_argument(steering, "--beta"))
            apply_beta_prefix(options.origins);
    }

    options.start_url = options.origins.app_url;
    const std::span<const std::string> after_program = arguments.empty() ? arguments : arguments.subspan(1);
    if (const auto link = find_deep_link(after_program)) {
        if (auto url = deep_link_url(*link, options.origins.app_url))
            options.start_url = std::move(*url);
        if (is_message_link(*link))
            options.pending_click = *link;
    }
    return options;
}

std::string user_agent(std::string_view runtime_version) {
    return fmt::format(
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/{0} "
        "Safari/537.36 "
        "Edg/{0} Electron/39.0.0 Zorvi/{1} ZorviDesktop/{1} ZorviShell/native",
        runtime_version, shell_version);
}

std::string browser_arguments(const WebAppOrigins& origins) {
    std::string joined =
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,WebRtcHideLocalIpsWithMdns "
        "--autoplay-policy=no-user-gesture-required "
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp";
    if (integrations::is_release_mode(origins.mode))
        return joined;
    std::vector<std::string> secure{"http://localhost:4201", "http://localhost:4401",
                                    origin_or_text(origins.app_url)};
    std::sort(secure.begin(), secure.end());
    secure.erase(std::unique(secure.begin(), secure.end()), secure.end());
    joined += " --unsafely-treat-insecure-origin-as-secure=";
    for (std::size_t i = 0; i < secure.size(); ++i)
        joined += (i ? "," : "") + secure[i];
    return joined;
}

}  // namespace zorvi::shell
