// The launcher's own update. The launcher cannot replace itself while users start it, so the shell
// fetches the newer launcher's installer, checks it, and starts it silently; the new launcher is used
// from the next start. An install for all users is left to the administrators unless the release is
// forced or the policy allows it, and then goes through the elevation prompt.
#include <fmt/format.h>

#include "base/percent_encoding.h"
#include "base/url.h"
#include "base/uuid.h"
#include "os/file_system.h"
#include "os/path_rules.h"
#include "os/path_text.h"
#include "os/process.h"
#include "release/archive.h"
#include "release/data_paths.h"
#include "release/version_order.h"
#include "release/white_space.h"
#include "updater/updater.h"

namespace zorvi::updater {
namespace {

constexpr std::string_view default_installer_name = "Zorvi-setup.exe";
constexpr std::string_view mode_file_name = "zorvi-desktop-mode.json";

// The installer's file name: the payload URL's last path segment, when that is a usable Windows name.
std::string installer_name(std::string_view payload_url) {
    auto url = Url::parse(payload_url);
    if (!url || url->has_opaque_path() || url->path_segments().empty()) {
        return std::string(default_installer_name);
    }
    std::string name = percent_encoding::decode(url->path_segments().back());
    return os::is_valid_windows_file_name(name) ? name : std::string(default_installer_name);
}

// Whether the launcher's folder holds the mode file naming the pre-production mode.
bool launcher_is_preprod(const std::filesystem::path& folder) {
    auto text = os::read_file(folder / mode_file_name, 1u << 20);
    if (!text) {
        return false;
    }
    auto document = json::parse(*text);
    if (!document) {
        return false;
    }
    const Json* mode = json::find(*document, "mode");
    return mode != nullptr && mode->is_string() &&
           release::trim_white_space(mode->get_ref<const std::string&>()) == "preProd";
}

bool folder_is_writable(const std::filesystem::path& folder) {
    std::filesystem::path probe = folder / os::path_from_utf8(".zorvi-write-probe-" + uuid_v4());
    if (!os::write_file(probe, "")) {
        return false;
    }
    (void)os::remove_file(probe);
    return true;
}

}  // namespace

void Updater::stage_one_check() {
    const os::EnvSnapshot& env = host_.env();
    auto launcher_version = release::env_value(env, "ZORVI_DESKTOP_BOOTSTRAPPER_VERSION");
    auto launcher_folder_text = release::env_value(env, "ZORVI_DESKTOP_BOOTSTRAPPER_DIR");
    if (!launcher_version || !launcher_folder_text) {
        return;
    }
    auto log = [this](std::string_view line) { host_.log(line); };
    std::filesystem::path launcher_folder = os::path_from_utf8(*launcher_folder_text);
    UpdatePolicy policy = load_policy();
    auto override_base = release::env_value(env, "ZORVI_DESKTOP_BOOTSTRAPPER_BASE_URL");
    std::string base = stage_two_feed_base(override_base, setup_.stage_one.primary);
    std::string key = manifest_public_key(env, setup_.built_in_key);
    release::FeedRequest request = release::feed_request_for(override_base, base);

    FeedOutcome outcome = fetch_release_manifest(base, key, request, log);
    if (!std::holds_alternative<release::ReleaseManifest>(outcome) && !override_base) {
        std::string fallback = stage_two_feed_base(std::nullopt, setup_.stage_one.fallback);
        log(fmt::format("[updater] stage one: no verified feed at {} ({}); trying {}", base,
                        outcome_name(outcome), fallback));
        base = fallback;
        request = {};
        outcome = fetch_release_manifest(base, key, request, log);
    }
    auto* manifest = std::get_if<release::ReleaseManifest>(&outcome);
    if (manifest == nullptr) {
        log(fmt::format("[updater] stage one: {}", outcome_name(outcome)));
        return;
    }
    bool writable = folder_is_writable(launcher_folder);
    if (release::compare_versions(manifest->version, *launcher_version) != std::strong_ordering::greater) {
        return;
    }
    if (policy.stage_one_disabled && !manifest->force) {
        return;
    }
    if (!manifest->force && !policy.stage_one_enabled && !writable) {
        log(fmt::format("[updater] stage one {} waits for IT (per-machine install)", manifest->version));
        return;
    }

    auto installed = [&]() -> Result<void, std::string> {
        auto payload = release::resolve_payload_url(base, manifest->file.url);
        if (!payload) {
            return fail(fmt::format("payload URL: {}", describe(payload.error())));
        }
        std::filesystem::path downloads = temp_folder() / "zorvi-stage1";
        if (auto made = os::create_private_folder(downloads); !made) {
            return fail(made.error().message);
        }
        std::filesystem::path installer = downloads / os::path_from_utf8(installer_name(*payload));
        if (auto got = release::download_to_file(*payload, installer, {},
                                                 release::feed_request_for(override_base, *payload));
            !got) {
            return fail(got.error().message);
        }
        if (auto verified = release::verify_sha512(installer, manifest->file.sha512); !verified) {
            return fail(verified.error().message);
        }
        if (auto signature = signature_check_.verify(installer); !signature) {
            return fail(signature.error());
        }
        std::vector<std::string> arguments = {"/S"};
        if (!writable) {
            arguments.emplace_back("/ALLUSERS");
        }
        if (launcher_is_preprod(launcher_folder)) {
            arguments.emplace_back("/MODE=preProd");
        }
        os::ProcessOptions options;
        if (writable) {
            options.program = installer;
            options.arguments = arguments;
        } else {
            std::string quoted_arguments;
            for (const std::string& argument : arguments) {
                quoted_arguments += (quoted_arguments.empty() ? "" : ",") + powershell_quote(argument);
            }
            auto elevated = powershell_command(
                env, {"-NoProfile", "-NonInteractive", "-Command",
                      fmt::format("Start-Process -FilePath {} -ArgumentList {} -Verb RunAs",
                                  powershell_quote(os::path_to_utf8(installer)), quoted_arguments)});
            if (!elevated) {
                return fail(elevated.error().message);
            }
            options = std::move(*elevated);
        }
        auto started = os::Process::start(options);
        if (!started) {
            return fail(started.error().message);
        }
        started->release();
        return {};
    }();
    if (!installed) {
        log(fmt::format("[updater] stage-one update failed: {}", installed.error()));
        return;
    }
    log(fmt::format("[updater] stage one {} installing; used from the next launch", manifest->version));
}

}  // namespace zorvi::updater
