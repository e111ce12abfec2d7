// The launcher's command line: which arguments it trusts, which switch acts, and what it forwards to the
// stage two it starts. Pure functions; any thread.
//
// A `zorvi:` link arrives from a browser or another program, and a quote inside it can split it into
// further arguments. So everything after the first argument that begins with `zorvi:` is dropped, except
// "--mode production" and "--mode preProd", which the link registration itself appends.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::launcher {

// Every switch the launcher knows; none of them is forwarded.
inline constexpr std::array<std::string_view, 9> launcher_switches = {
    "--squirrel-firstrun",      "--active-setup",     "--remove-legacy-machine-install",
    "--install-bundled-stage2", "--uninstall-stage2", "--disable-stage2-updates",
    "--enable-stage2-updates",  "--updated",          "--force-run",
};

// The switches that do their work and end the launcher, in the order in which they take precedence.
enum class ActingSwitch { uninstall_stage_two, remove_legacy_machine_install, install_bundled_stage_two };

// Argument 0 and every later argument up to and including the first `zorvi:` link (any letter case),
// followed by the permitted mode pairs after it.
[[nodiscard]] std::vector<std::string> trusted_arguments(std::span<const std::string> arguments);

// The acting switch among the trusted arguments (argument 0 included), matched exactly.
[[nodiscard]] std::optional<ActingSwitch> find_acting_switch(std::span<const std::string> trusted);

// The trusted arguments after argument 0, without any launcher switch; order, duplicates and empty
// arguments are kept.
[[nodiscard]] std::vector<std::string> filter_forwarded_args(std::span<const std::string> trusted);

}  // namespace zorvi::launcher
