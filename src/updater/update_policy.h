// The update policy: how administrators and deployment tooling steer the updater without touching the
// program. Six settings, each taken from the first of five sources that gives a usable value: the
// machine policy key of the registry, an administrator's policy file, the command-line switches, the
// environment, and the policy file shipped with the program.
//
// Collecting the inputs touches the platform; resolving them is pure, so every rule is exercised on both
// builds. Nothing is cached: callers load the policy afresh at each use. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "os/environment.h"
#include "os/registry.h"
#include "updater/update_state.h"

namespace zorvi::updater {

// Highest precedence first.
enum class PolicySource { registry, admin_file, cli, env, packaged };

// "registry", "admin-file", "cli", "env", "packaged".
[[nodiscard]] std::string_view policy_source_text(PolicySource source);

struct UpdatePolicy {
    std::optional<std::string> base_url;  // never ends with '/'
    std::optional<std::string> pinned_version;
    std::optional<std::uint32_t> defer_days;  // only when above 0
    bool stage_two_disabled = false;
    bool stage_one_disabled = false;
    bool stage_one_enabled = false;
    std::optional<UpdateChannel> channel;
    // The highest-precedence source that decided at least one setting.
    std::optional<PolicySource> source;
};

struct PolicyFile {
    std::filesystem::path path;
    PolicySource source = PolicySource::admin_file;
    Json object;
};

struct PolicyInputs {
    // The values of the machine policy key by name; none when the key could not be opened.
    std::optional<std::map<std::string, os::RegistryValue>> registry;
    std::optional<PolicyFile> admin_file;
    std::optional<PolicyFile> packaged_file;
    std::vector<std::string> arguments;  // the program path included
    os::EnvSnapshot env;
};

inline constexpr std::string_view policy_registry_key = "SOFTWARE\\Policies\\Zorvi\\Desktop";
inline constexpr std::string_view policy_file_name = "zorvi-desktop-policy.json";

// The value readers. A registry string reaches them as a JSON text.
[[nodiscard]] std::optional<bool> policy_bool(const Json& value);
[[nodiscard]] std::optional<std::uint32_t> policy_u32(const Json& value);
[[nodiscard]] std::optional<UpdateChannel> policy_channel(const Json& value);
[[nodiscard]] std::optional<std::string> policy_version(const Json& value);
[[nodiscard]] std::optional<std::string> policy_url(const Json& value);

// A REG_DWORD (or big-endian DWORD) of exactly 4 bytes.
[[nodiscard]] std::optional<std::uint32_t> registry_dword(const os::RegistryValue& value);
// REG_SZ, REG_EXPAND_SZ (not expanded) or REG_MULTI_SZ (inner NULs as line feeds), trailing NULs removed.
[[nodiscard]] std::optional<std::string> registry_text(const os::RegistryValue& value);

// The first path whose file is UTF-8 JSON (no byte-order mark) holding an object with at least one
// recognised key whose value passes its reader; later paths are not read.
[[nodiscard]] std::optional<PolicyFile> load_policy_file(std::span<const std::filesystem::path> paths,
                                                         PolicySource source);

// Pure: the policy the inputs give. Never fails.
[[nodiscard]] UpdatePolicy resolve_update_policy(const PolicyInputs& inputs);

// Reads the registry key, the administrator's files (the launcher's folder, then ProgramData\Zorvi) and
// the packaged file in the resources folder.
[[nodiscard]] PolicyInputs collect_policy_inputs(const os::EnvSnapshot& env,
                                                 const std::filesystem::path& resources_folder,
                                                 std::vector<std::string> arguments);

[[nodiscard]] UpdatePolicy load_update_policy(const os::EnvSnapshot& env,
                                              const std::filesystem::path& resources_folder,
                                              std::vector<std::string> arguments);

}  // namespace zorvi::updater
