// One stage-two update run: feed, decisions, and when an update is due the download, digest, unpack,
// signature and placing of the new version. The running version's folder is never touched.
#include <fmt/format.h>

#include <limits>

#include "os/file_system.h"
#include "os/file_time.h"
#include "os/known_folders.h"
#include "os/path_text.h"
#include "release/archive.h"
#include "release/crash_count.h"
#include "release/data_paths.h"
#include "release/file_names.h"
#include "release/file_paths.h"
#include "release/stage_two_unpack.h"
#include "release/timestamp.h"
#include "release/version_folders.h"
#include "release/version_order.h"
#include "updater/updater.h"

namespace zorvi::updater {
namespace {

using release::StepFailure;
using std::strong_ordering;

// The launcher stops starting a version at this many crashes; the updater stops offering it too.
constexpr std::uint32_t rolled_back_crashes = 3;
constexpr std::uint32_t gave_up_attempts = 5;
constexpr std::uint64_t seconds_per_day = 86400;

struct RunStatus {
    std::string status;
    std::optional<std::string> version;
    std::optional<FailureReason> reason;
    std::optional<std::uint32_t> attempts;
    std::optional<UpdateChannel> channel;
    std::vector<std::string> withdrawn;

    [[nodiscard]] Json to_json() const {
        Json object = Json::object();
        object["status"] = status;
        if (version) {
            object["version"] = *version;
        }
        if (reason) {
            object["reason"] = std::string(release::failure_reason_text(*reason));
        }
        if (attempts) {
            object["attempts"] = *attempts;
        }
        if (channel) {
            object["channel"] = std::string(channel_text(*channel));
        }
        if (!withdrawn.empty()) {
            object["withdrawn"] = withdrawn;
        }
        return object;
    }
};

bool is_prerelease(std::string_view version) {
    return version.substr(0, version.find('+')).find('-') != std::string_view::npos;
}

bool greater(std::string_view a, std::string_view b) {
    return release::compare_versions(a, b) == strong_ordering::greater;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
               ? std::numeric_limits<std::uint64_t>::max()
               : a * b;
}

// The launcher keys its records by folder name, so every spelling of a version finds its record.
std::uint32_t recorded_crashes(const std::filesystem::path& launch_state, std::string_view version) {
    auto text = os::read_file(launch_state, 1u << 20);
    if (!text) {
        return 0;
    }
    auto document = json::parse(*text);
    if (!document) {
        return 0;
    }
    const Json* crashes = json::find(*document, "crashes");
    if (crashes == nullptr || !crashes->is_object()) {
        return 0;
    }
    const Json* entry = json::find(*crashes, release::sanitize_version_dir_name(version));
    if (entry == nullptr) {
        return 0;
    }
    return release::crash_count(*entry).value_or(0);
}

std::optional<StepFailure> io_failure(const Result<void, release::IoError>& result) {
    if (result) {
        return std::nullopt;
    }
    const release::IoError& error = result.error();
    FailureReason reason = error.kind == release::IoErrorKind::invalid_data
                               ? FailureReason::checksum_mismatch
                               : release::failure_reason_of_io_error(error).value_or(FailureReason::unknown);
    return StepFailure{.message = error.message, .reason = reason};
}

// Tries the step again after a pause while another program holds one of its files.
template <typename Step>
std::optional<StepFailure> retry_while_locked(const os::Clock& clock, Step step) {
    for (int attempt = 1;; ++attempt) {
        std::optional<StepFailure> failure = step();
        if (!failure || failure->reason != FailureReason::file_locked || attempt >= release::locked_tries) {
            return failure;
        }
        clock.sleep_for(release::locked_retry_pause);
    }
}

// Reports download progress to the page for a manual run, once per new whole percent (or whole MiB when
// the size is unknown).
class ProgressSink {
  public:
    ProgressSink(const UpdaterHost& host, std::string version) : host_(host), version_(std::move(version)) {}

    void emit(std::uint64_t transferred, std::optional<std::uint64_t> total) const {
        Json event = Json::object();
        event["version"] = version_;
        event["transferred"] = transferred;
        event["total"] = total ? Json(*total) : Json(nullptr);
        if (total && *total != 0) {
            event["percent"] = std::min(transferred, *total) * 100 / *total;
        } else {
            event["percent"] = nullptr;
        }
        host_.dispatch_to_main("update_progress", Json::array({std::move(event)}));
    }

    void start() {
        emit(0, std::nullopt);
        last_ = 0;
    }

    void on_progress(std::uint64_t transferred, std::optional<std::uint64_t> total) {
        std::uint64_t value =
            total && *total != 0 ? saturating_multiply(transferred, 100) / *total : transferred / 1048576;
        if (last_ && *last_ == value) {
            return;
        }
        last_ = value;
        emit(transferred, total);
    }

  private:
    const UpdaterHost& host_;
    std::string version_;
    std::optional<std::uint64_t> last_;
};

}  // namespace

Json Updater::run_stage_two_update(bool manual) {
    auto log = [this](std::string_view line) { host_.log(line); };
    UpdatePolicy policy = load_policy();
    std::string key = manifest_public_key(host_.env(), setup_.built_in_key);
    std::string running = host_.shell_version();
    std::uint64_t now = unix_now();
    std::filesystem::path stage2 = stage_two_root();
    UpdateState state = load_update_state(state_file());
    RunStatus status;

    auto finish = [&](RunStatus result) {
        {
            std::lock_guard lock(state_file_lock());
            state.requested_channel = load_update_state(state_file()).requested_channel;
            state.last_check = CheckRecord{.at = now, .status = result.status, .channel = result.channel};
            if (auto saved = save_update_state(state, state_file()); !saved) {
                log(fmt::format(
                    "[updater] update state not saved ({})",
                    release::failure_reason_text(release::failure_reason_of_io_error(saved.error())
                                                     .value_or(FailureReason::unknown))));
            }
        }
        if (result.status == "update-ready") {
            host_.dispatch_to_main("update_downloaded", Json::array());
        } else if (!result.withdrawn.empty()) {
            host_.dispatch_to_main("update_withdrawn", Json::array());
        } else if (result.status == "failed") {
            Json event = Json::object();
            event["reason"] =
                std::string(release::failure_reason_text(result.reason.value_or(FailureReason::unknown)));
            event["version"] = result.version ? Json(*result.version) : Json(nullptr);
            event["attempts"] = result.attempts.value_or(0);
            event["gaveUp"] = result.attempts && *result.attempts >= gave_up_attempts;
            host_.dispatch_to_main("update_fail", Json::array({std::move(event)}));
        }
        return result.to_json();
    };

    auto selected = select_stage_two_feed(policy, state, key, setup_.stage_two, log);
    if (std::holds_alternative<Offline>(selected)) {
        return finish(RunStatus{.status = "offline", .reason = FailureReason::offline});
    }
    if (std::holds_alternative<Untrusted>(selected)) {
        return finish(RunStatus{.status = "untrusted", .reason = FailureReason::feed_untrusted});
    }
    FeedChoice choice = std::get<FeedChoice>(std::move(selected));
    const release::ReleaseManifest& manifest = choice.manifest;
    const std::string& offered = manifest.version;
    std::string channel_name(channel_text(choice.channel));
    auto ended = [&](std::string text, std::optional<std::string> version) {
        return finish(
            RunStatus{.status = std::move(text), .version = std::move(version), .channel = choice.channel});
    };

    UpdateChannel requested =
        policy.channel.value_or(state.requested_channel.value_or(UpdateChannel::stable));
    if ((requested == UpdateChannel::insiders || is_prerelease(running)) && greater(running, offered)) {
        log(fmt::format("[updater] stage two {} ({}) is below the running {}: staying", offered, channel_name,
                        running));
        return ended("up-to-date", running);
    }

    std::optional<std::string> floor = manifest_minimum_supported_version(manifest.extra);
    state.minimum_supported_version = floor;
    std::erase_if(state.versions, [&](const auto& entry) { return entry.first != offered; });
    VersionRecord& record = version_record_entry(state, offered);
    if (!record.first_seen_at) {
        record.first_seen_at = now;
    }
    std::uint64_t first_seen = *record.first_seen_at;

    // The decisions that keep the running version, in their order.
    auto decided = [&]() -> std::optional<RunStatus> {
        auto keep = [&](std::string text, std::string version) {
            return RunStatus{
                .status = std::move(text), .version = std::move(version), .channel = choice.channel};
        };
        if (offered == running) {
            RunStatus current = keep("up-to-date", running);
            auto installed = release::list_installed_stage_two(stage2);
            std::string running_folder = release::sanitize_version_dir_name(running);
            auto mine =
                std::ranges::find_if(installed, [&](const auto& v) { return v.version == running_folder; });
            if (mine != installed.end()) {
                for (const release::InstalledVersion& other : installed) {
                    if (other.version != running_folder && other.exe_modified > mine->exe_modified &&
                        release::remove_version_folder(other.folder)) {
                        current.withdrawn.push_back(other.version);
                    }
                }
            }
            for (const std::string& name : current.withdrawn) {
                log(fmt::format("[updater] stage two {}: no longer offered; removed before it starts", name));
            }
            return current;
        }
        bool below_floor = floor && greater(*floor, running);
        if (policy.stage_two_disabled && !manifest.force) {
            return below_floor ? keep("below-floor", offered) : keep("disabled", running);
        }
        if (manifest.force) {
            return std::nullopt;
        }
        if (!below_floor) {
            if (policy.pinned_version &&
                (greater(offered, *policy.pinned_version) || greater(running, offered))) {
                return keep("pinned", offered);
            }
            if (policy.defer_days) {
                std::uint64_t start = first_seen;
                if (manifest.release_date) {
                    if (auto released = release::parse_timestamp(*manifest.release_date)) {
                        start = static_cast<std::uint64_t>(*released);
                    }
                }
                std::uint64_t due =
                    saturating_add(start, saturating_multiply(*policy.defer_days, seconds_per_day));
                if (now < due) {
                    return keep("deferred", offered);
                }
            }
        }
        if (greater(running, offered)) {
            bool rollback = std::ranges::any_of(
                manifest.extra, [](const auto& kv) { return kv.first == "rollback" && kv.second == "true"; });
            if (!rollback) {
                return keep("up-to-date", running);
            }
        }
        return std::nullopt;
    }();
    if (decided) {
        log(fmt::format("[updater] stage two {}: {}", offered, decided->status));
        return finish(std::move(*decided));
    }

    if (recorded_crashes(release::data_root(host_.env()) / "launch-state.json", offered) >=
        rolled_back_crashes) {
        log(fmt::format("[updater] stage two {}: rolled-back (it did not start; waiting for a newer release)",
                        offered));
        return ended("rolled-back", running);
    }

    std::string folder_name = release::sanitize_version_dir_name(offered);
    std::filesystem::path version_folder = stage2 / os::path_from_utf8(folder_name);
    std::filesystem::path partial = stage2 / os::path_from_utf8(".partial-" + folder_name);
    std::filesystem::path executable = version_folder / release::stage_two_executable_name;

    auto place = [&]() -> std::optional<StepFailure> {
        BackoffState backoff = backoff_state(state, offered, now, manual);
        if (auto* until = std::get_if<BackoffUntil>(&backoff)) {
            log(fmt::format("[updater] stage two {}: backoff until {}", offered,
                            release::format_timestamp(until->until)));
            status = RunStatus{.status = "backoff", .version = offered, .channel = choice.channel};
            return std::nullopt;
        }
        if (auto* gave_up = std::get_if<GaveUp>(&backoff)) {
            FailureReason last = record.last_failure_reason.value_or(FailureReason::unknown);
            log(fmt::format("[updater] stage two {}: gave-up after {} attempts ({})", offered,
                            gave_up->attempts, release::failure_reason_text(last)));
            status = RunStatus{.status = "gave-up",
                               .version = offered,
                               .reason = last,
                               .attempts = gave_up->attempts,
                               .channel = choice.channel};
            return std::nullopt;
        }
        // Without a digest nothing ties the archive to the signed manifest.
        if (!manifest.file.sha512) {
            return StepFailure{.message = std::string(release::digest_mismatch_error),
                               .reason = FailureReason::checksum_mismatch};
        }
        auto payload = release::resolve_payload_url(choice.feed_url, manifest.file.url);
        if (!payload) {
            return StepFailure{.message = fmt::format("payload URL: {}", describe(payload.error())),
                               .reason = FailureReason::unknown};
        }
        if (auto cleared = retry_while_locked(clock_, [&]() -> std::optional<StepFailure> {
                if (auto failure = release::clear_earlier_attempt(partial)) {
                    return failure;
                }
                return release::clear_earlier_attempt(version_folder);
            })) {
            return cleared;
        }
        std::filesystem::path downloads = temp_folder() / "zorvi-stage2";
        // The temporary folder is shared: the download folder must be this user's own, not a link.
        if (auto made = os::create_private_folder(downloads); !made) {
            return StepFailure{.message = made.error().message,
                               .reason = release::failure_reason_of_io_error(made.error())
                                             .value_or(FailureReason::extract_failed)};
        }
        std::filesystem::path archive =
            downloads / os::path_from_utf8("zorvi-stage2-" + folder_name + ".zip");
        std::optional<ProgressSink> sink;
        release::DownloadProgress progress;
        if (manual) {
            sink.emplace(host_, offered);
            sink->start();
            progress = [&sink](std::uint64_t got, std::optional<std::uint64_t> total) {
                sink->on_progress(got, total);
            };
        }
        release::FeedRequest request = release::feed_request_for(policy.base_url, *payload);
        request.size_limit = manifest.file.size;
        if (auto got = release::download_to_file(*payload, archive, progress, request); !got) {
            FailureReason reason = FailureReason::offline;
            if (got.error().cause) {
                reason =
                    release::failure_reason_of_io_error(*got.error().cause).value_or(FailureReason::offline);
            }
            return StepFailure{.message = "download: " + got.error().message, .reason = reason};
        }
        std::optional<StepFailure> failure =
            io_failure(release::verify_sha512(archive, manifest.file.sha512));
        failure = release::unpack_stage_two(std::move(failure), archive, partial, clock_);
        (void)os::remove_file(archive);
        if (!failure) {
            std::filesystem::path unpacked = partial / release::stage_two_executable_name;
            if (!os::exists(unpacked)) {
                failure = StepFailure{.message = "the archive has no Zorvi.exe",
                                      .reason = FailureReason::extract_failed};
            } else if (!signature_check_.verify(unpacked)) {
                failure = StepFailure{.message = "the executable is not validly signed by the publisher",
                                      .reason = FailureReason::signature_invalid};
            } else {
                failure = retry_while_locked(clock_, [&]() -> std::optional<StepFailure> {
                    auto moved = os::rename(partial, version_folder);
                    if (moved) {
                        return std::nullopt;
                    }
                    return StepFailure{.message = "move into place: " + moved.error().message,
                                       .reason = release::failure_reason_of_io_error(moved.error())
                                                     .value_or(FailureReason::extract_failed)};
                });
            }
        }
        if (failure) {
            (void)release::remove_folder_tree(partial);
        }
        return failure;
    };

    if (!os::exists(executable)) {
        std::optional<StepFailure> failure = place();
        if (!status.status.empty()) {
            return finish(std::move(status));
        }
        if (failure) {
            std::uint32_t n = record_failed_attempt(state, offered, failure->reason, now);
            log(fmt::format("[updater] stage two {}: failed ({}, attempt {}{}): {}", offered,
                            release::failure_reason_text(failure->reason), n, manual ? ", manual" : "",
                            failure->message));
            if (n >= gave_up_attempts) {
                log(fmt::format("[updater] stage two {}: gave-up after {} attempts", offered, n));
            }
            return finish(RunStatus{.status = "failed",
                                    .version = offered,
                                    .reason = failure->reason,
                                    .attempts = n,
                                    .channel = choice.channel});
        }
    }

    if (offered != running) {
        if (auto marked = os::set_write_time(executable, os::file_time_from(clock_.system_now())); !marked) {
            log(fmt::format("[updater] stage two {}: could not mark it newest: {}", offered,
                            marked.error().message));
            return finish(RunStatus{.status = "failed",
                                    .version = offered,
                                    .reason = FailureReason::unknown,
                                    .channel = choice.channel});
        }
    }
    clear_version_failures(state, offered);
    (void)release::prune_stage_two_folders(stage2, {running, offered});
    log(fmt::format("[updater] stage two {}: update-ready (used from the next launch)", offered));
    return ended("update-ready", offered);
}

}  // namespace zorvi::updater
