#include "updater/update_state.h"

#include <limits>

#include "base/json.h"
#include "os/file_system.h"
#include "os/process.h"

namespace zorvi::updater {
namespace {

constexpr std::uint32_t gave_up_attempts = 5;
constexpr std::uint64_t first_backoff_seconds = 3600;

struct Damaged {};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// Null and missing members read as absent; any other value of the wrong type damages the file.
const Json* member(const Json& object, std::string_view key) {
    const Json* value = json::find(object, key);
    return value == nullptr || value->is_null() ? nullptr : value;
}

std::optional<std::uint64_t> read_u64(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_number_unsigned()) {
        throw Damaged{};
    }
    return value->get<std::uint64_t>();
}

std::optional<std::string> read_text(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw Damaged{};
    }
    return value->get<std::string>();
}

std::optional<UpdateChannel> read_channel(const Json& object, std::string_view key) {
    auto text = read_text(object, key);
    if (!text) {
        return std::nullopt;
    }
    return *text == "insiders" ? UpdateChannel::insiders : UpdateChannel::stable;
}

VersionRecord read_record(const Json& value) {
    if (!value.is_object()) {
        throw Damaged{};
    }
    VersionRecord record;
    auto attempts = read_u64(value, "attempts").value_or(0);
    if (attempts > std::numeric_limits<std::uint32_t>::max()) {
        throw Damaged{};
    }
    record.attempts = static_cast<std::uint32_t>(attempts);
    record.last_failure_at = read_u64(value, "lastFailureAt");
    if (auto reason = read_text(value, "lastFailureReason")) {
        record.last_failure_reason = release::parse_failure_reason(*reason).value_or(FailureReason::unknown);
    }
    record.first_seen_at = read_u64(value, "firstSeenAt");
    return record;
}

UpdateState read_state(const Json& document) {
    if (!document.is_object()) {
        throw Damaged{};
    }
    UpdateState state;
    if (const Json* versions = member(document, "versions")) {
        if (!versions->is_object()) {
            throw Damaged{};
        }
        for (const auto& [version, record] : versions->items()) {
            state.versions[version] = read_record(record);
        }
    }
    if (const Json* check = member(document, "lastCheck")) {
        if (!check->is_object()) {
            throw Damaged{};
        }
        auto at = read_u64(*check, "at");
        auto status = read_text(*check, "status");
        if (!at || !status) {
            throw Damaged{};
        }
        state.last_check =
            CheckRecord{.at = *at, .status = *status, .channel = read_channel(*check, "channel")};
    }
    state.minimum_supported_version = read_text(document, "minimumSupportedVersion");
    state.requested_channel = read_channel(document, "requestedChannel");
    return state;
}

}  // namespace

std::string_view channel_text(UpdateChannel channel) {
    return channel == UpdateChannel::insiders ? "insiders" : "stable";
}

std::optional<UpdateChannel> parse_update_channel(std::string_view text) {
    if (text == "insiders") {
        return UpdateChannel::insiders;
    }
    if (text == "stable") {
        return UpdateChannel::stable;
    }
    return std::nullopt;
}

std::string channel_feed_url(UpdateChannel channel, std::string_view base) {
    while (base.ends_with('/')) {
        base.remove_suffix(1);
    }
    std::string url(base);
    if (channel == UpdateChannel::insiders) {
        url += "/insiders";
    }
    return url;
}

std::mutex& state_file_lock() {
    static std::mutex lock;
    return lock;
}

UpdateState load_update_state(const std::filesystem::path& file) {
    auto text = os::read_file(file);
    if (!text) {
        return {};
    }
    auto document = json::read(*text);
    if (!document || document->first_duplicate) {
        return {};
    }
    try {
        return read_state(document->value);
    } catch (const Damaged&) {
        return {};
    }
}

std::string serialize_update_state(const UpdateState& state) {
    Json versions = Json::object();
    for (const auto& [version, record] : state.versions) {
        Json entry = Json::object();
        entry["attempts"] = record.attempts;
        if (record.last_failure_at) {
            entry["lastFailureAt"] = *record.last_failure_at;
        }
        if (record.last_failure_reason) {
            entry["lastFailureReason"] =
                std::string(release::failure_reason_text(*record.last_failure_reason));
        }
        if (record.first_seen_at) {
            entry["firstSeenAt"] = *record.first_seen_at;
        }
        versions[version] = std::move(entry);
    }
    Json document = Json::object();
    document["versions"] = std::move(versions);
    if (state.last_check) {
        Json check = Json::object();
        check["at"] = state.last_check->at;
        check["status"] = state.last_check->status;
        if (state.last_check->channel) {
            check["channel"] = std::string(channel_text(*state.last_check->channel));
        }
        document["lastCheck"] = std::move(check);
    }
    if (state.minimum_supported_version) {
        document["minimumSupportedVersion"] = *state.minimum_supported_version;
    }
    if (state.requested_channel) {
        document["requestedChannel"] = std::string(channel_text(*state.requested_channel));
    }
    return document.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Result<void, os::Error> save_update_state(const UpdateState& state, const std::filesystem::path& file) {
    if (auto made = os::create_folders(file.parent_path()); !made) {
        return made;
    }
    std::filesystem::path temporary = file;
    temporary.replace_extension(".json.tmp-" + std::to_string(os::current_process_id()));
    if (auto written = os::write_file(temporary, serialize_update_state(state)); !written) {
        (void)os::remove_file(temporary);
        return written;
    }
    if (auto renamed = os::rename(temporary, file); !renamed) {
        (void)os::remove_file(temporary);
        return renamed;
    }
    return {};
}

VersionRecord& version_record_entry(UpdateState& state, const std::string& version) {
    return state.versions[version];
}

std::uint32_t record_failed_attempt(UpdateState& state, const std::string& version, FailureReason reason,
                                    std::uint64_t now) {
    VersionRecord& record = version_record_entry(state, version);
    if (record.attempts < std::numeric_limits<std::uint32_t>::max()) {
        ++record.attempts;
    }
    record.last_failure_at = now;
    record.last_failure_reason = reason;
    if (!record.first_seen_at) {
        record.first_seen_at = now;
    }
    return record.attempts;
}

void clear_version_failures(UpdateState& state, const std::string& version) {
    auto found = state.versions.find(version);
    if (found == state.versions.end()) {
        return;
    }
    found->second.attempts = 0;
    found->second.last_failure_at.reset();
    found->second.last_failure_reason.reset();
}

BackoffState backoff_state(const UpdateState& state, const std::string& version, std::uint64_t now,
                           bool manual) {
    auto found = state.versions.find(version);
    if (found == state.versions.end() || manual || found->second.attempts == 0) {
        return BackoffNone{};
    }
    const VersionRecord& record = found->second;
    if (record.attempts >= gave_up_attempts) {
        return GaveUp{.attempts = record.attempts};
    }
    std::uint64_t wait = first_backoff_seconds << (record.attempts - 1);
    std::uint64_t end = saturating_add(record.last_failure_at.value_or(0), wait);
    if (now < end) {
        return BackoffUntil{.until = end};
    }
    return BackoffNone{};
}

}  // namespace zorvi::updater
