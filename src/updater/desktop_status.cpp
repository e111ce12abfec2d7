// The page's view of the updater ("desktop-status") and its channel choice ("desktop-set-update-channel").
#include <fmt/format.h>

#include "release/data_paths.h"
#include "release/timestamp.h"
#include "release/version_order.h"
#include "release/white_space.h"
#include "updater/updater.h"

namespace zorvi::updater {
namespace {

constexpr std::string_view launcher_version_variable = "ZORVI_DESKTOP_BOOTSTRAPPER_VERSION";
constexpr std::string_view launcher_folder_variable = "ZORVI_DESKTOP_BOOTSTRAPPER_DIR";

std::string install_mode(const os::EnvSnapshot& env) {
    auto folder = release::env_value(env, launcher_folder_variable);
    if (!folder) {
        return "unknown";
    }
    for (std::string_view name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
        if (auto base = release::env_value(env, name); base && path_is_within(*folder, *base)) {
            return "per-machine";
        }
    }
    for (std::string_view base : {"C:\\Program Files", "C:\\Program Files (x86)"}) {
        if (path_is_within(*folder, base)) {
            return "per-machine";
        }
    }
    for (std::string_view name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE"}) {
        if (auto base = release::env_value(env, name); base && path_is_within(*folder, *base)) {
            return "per-user";
        }
    }
    return "unknown";
}

Json nullable(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json last_failure(const UpdateState& state) {
    const std::string* version = nullptr;
    const VersionRecord* latest = nullptr;
    for (const auto& [name, record] : state.versions) {
        // Versions come in byte order, so on equal times the later text wins.
        if (record.attempts != 0 && record.last_failure_at &&
            (latest == nullptr || *record.last_failure_at >= *latest->last_failure_at)) {
            version = &name;
            latest = &record;
        }
    }
    if (latest == nullptr) {
        return nullptr;
    }
    Json failure = Json::object();
    failure["version"] = *version;
    failure["reason"] = std::string(
        release::failure_reason_text(latest->last_failure_reason.value_or(FailureReason::unknown)));
    failure["attempts"] = latest->attempts;
    failure["at"] = release::format_timestamp(*latest->last_failure_at);
    return failure;
}

}  // namespace

std::string normalize_path_for_compare(std::string_view path) {
    std::string form(release::trim_white_space(path));
    std::ranges::replace(form, '/', '\\');
    while (form.ends_with('\\')) {
        form.pop_back();
    }
    std::ranges::transform(form, form.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return form;
}

bool path_is_within(std::string_view path, std::string_view folder) {
    std::string inner = normalize_path_for_compare(path);
    std::string outer = normalize_path_for_compare(folder);
    if (outer.empty()) {
        return false;
    }
    return inner == outer ||
           (inner.starts_with(outer) && inner.size() > outer.size() && inner[outer.size()] == '\\');
}

Result<UpdateChannel, std::string> parse_channel_arg(const Json& data) {
    const Json* channel = json::find(data, "channel");
    if (channel != nullptr && channel->is_string()) {
        if (auto parsed = parse_update_channel(channel->get_ref<const std::string&>())) {
            return *parsed;
        }
    }
    return fail(std::string("Unknown update channel."));
}

Json Updater::desktop_status() {
    UpdateState state = load_update_state(state_file());
    const os::EnvSnapshot& env = host_.env();
    UpdatePolicy policy = load_policy();
    std::string shell = host_.shell_version();

    Json update_policy = Json::object();
    update_policy["disabled"] = policy.stage_two_disabled;
    update_policy["pinnedTo"] = nullable(policy.pinned_version);
    update_policy["deferDays"] = policy.defer_days ? Json(*policy.defer_days) : Json(nullptr);
    update_policy["source"] =
        policy.source ? Json(std::string(policy_source_text(*policy.source))) : Json(nullptr);

    Json last_check = Json::object();
    last_check["at"] =
        state.last_check ? Json(release::format_timestamp(state.last_check->at)) : Json(nullptr);
    last_check["status"] = state.last_check ? Json(state.last_check->status) : Json(nullptr);
    last_check["channel"] = state.last_check && state.last_check->channel
                                ? Json(std::string(channel_text(*state.last_check->channel)))
                                : Json(nullptr);

    UpdateChannel requested = state.requested_channel.value_or(UpdateChannel::stable);
    Json channel = Json::object();
    channel["effective"] = std::string(channel_text(policy.channel.value_or(requested)));
    channel["requested"] = std::string(channel_text(requested));
    channel["lockedByPolicy"] = policy.channel.has_value();

    Json status = Json::object();
    status["shellVersion"] = shell;
    status["launcherVersion"] = nullable(release::env_value(env, launcher_version_variable));
    status["installMode"] = install_mode(env);
    status["updatePolicy"] = std::move(update_policy);
    status["lastCheck"] = std::move(last_check);
    status["updateChannel"] = std::move(channel);
    status["lastFailure"] = last_failure(state);
    status["minimumSupportedVersion"] = nullable(state.minimum_supported_version);
    status["belowFloor"] =
        state.minimum_supported_version &&
        release::compare_versions(*state.minimum_supported_version, shell) == std::strong_ordering::greater;
    return status;
}

Result<Json, std::string> Updater::set_update_channel(UpdateChannel channel) {
    UpdatePolicy policy = load_policy();
    UpdateChannel previous = UpdateChannel::stable;
    {
        std::lock_guard lock(state_file_lock());
        UpdateState state = load_update_state(state_file());
        previous = policy.channel.value_or(state.requested_channel.value_or(UpdateChannel::stable));
        if (state.requested_channel != channel) {
            state.requested_channel = channel;
            if (auto saved = save_update_state(state, state_file()); !saved) {
                host_.log(fmt::format(
                    "[updater] update channel not saved ({})",
                    release::failure_reason_text(release::failure_reason_of_io_error(saved.error())
                                                     .value_or(FailureReason::unknown))));
                return fail(std::string("Update channel not saved."));
            }
        }
    }
    UpdateChannel effective = policy.channel.value_or(channel);
    bool locked = policy.channel.has_value();
    host_.log(fmt::format("[updater] update channel requested {}, in effect {}{}", channel_text(channel),
                          channel_text(effective), locked ? " (locked by policy)" : ""));
    if (effective != previous && host_.release_mode()) {
        host_.start_thread([this] { channel_change_update(); });
    }
    Json reply = Json::object();
    reply["channel"] = std::string(channel_text(effective));
    reply["requested"] = std::string(channel_text(channel));
    reply["lockedByPolicy"] = locked;
    return reply;
}

}  // namespace zorvi::updater
