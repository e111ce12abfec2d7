// The updater's memory between runs, `update-state.json` in the stage-two root: per offered version its
// failed install attempts (the basis of the back-off), the last check, the feed's version floor and the
// channel the user asked for. Also the shared names of channels, reasons and check outcomes.
//
// Loading and saving block on file I/O. Every read-modify-write of the file holds state_file_lock() so
// that a channel chosen during a run survives the run's save; the functions themselves take no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "os/error.h"
#include "release/failure_reason.h"

namespace zorvi::updater {

using release::FailureReason;

enum class UpdateChannel { insiders, stable };

[[nodiscard]] std::string_view channel_text(UpdateChannel channel);
// Exactly "insiders" or "stable": case-sensitive, not trimmed.
[[nodiscard]] std::optional<UpdateChannel> parse_update_channel(std::string_view text);
// The base without trailing slashes, followed by "/insiders" for that channel.
[[nodiscard]] std::string channel_feed_url(UpdateChannel channel, std::string_view base);

struct VersionRecord {
    std::uint32_t attempts = 0;
    std::optional<std::uint64_t> last_failure_at;
    std::optional<FailureReason> last_failure_reason;
    std::optional<std::uint64_t> first_seen_at;
};

struct CheckRecord {
    std::uint64_t at = 0;
    std::string status;
    std::optional<UpdateChannel> channel;
};

struct UpdateState {
    std::map<std::string, VersionRecord> versions;  // byte order of the version text
    std::optional<CheckRecord> last_check;
    std::optional<std::string> minimum_supported_version;
    std::optional<UpdateChannel> requested_channel;
};

inline constexpr std::string_view update_state_file_name = "update-state.json";

// The process-wide lock of the state file.
[[nodiscard]] std::mutex& state_file_lock();

// Never fails: a missing, unreadable or damaged file (bad syntax, a repeated key, a value of the wrong
// type) gives the empty state, so that nothing of a damaged file survives the next save. A version named
// twice in "versions" is such a repeated key: the writer names each version once.
[[nodiscard]] UpdateState load_update_state(const std::filesystem::path& file);
// The state as the file holds it: two-space indents, absent values left out.
[[nodiscard]] std::string serialize_update_state(const UpdateState& state);
// Writes through "update-state.json.tmp-<pid>" and a rename, so readers see the old or the new file
// whole. Fails with the first file error; the target is then unchanged.
[[nodiscard]] Result<void, os::Error> save_update_state(const UpdateState& state,
                                                        const std::filesystem::path& file);

[[nodiscard]] VersionRecord& version_record_entry(UpdateState& state, const std::string& version);
// Counts one more failure (never wrapping) at `now`; returns the new count.
std::uint32_t record_failed_attempt(UpdateState& state, const std::string& version, FailureReason reason,
                                    std::uint64_t now);
void clear_version_failures(UpdateState& state, const std::string& version);

struct BackoffNone {};
struct BackoffUntil {
    std::uint64_t until = 0;
};
struct GaveUp {
    std::uint32_t attempts = 0;
};
using BackoffState = std::variant<BackoffNone, BackoffUntil, GaveUp>;

// After failure n (1 to 4) a version waits 3600 * 2^(n-1) s from its last failure; from the fifth on it
// is given up. A manual run is never held back.
[[nodiscard]] BackoffState backoff_state(const UpdateState& state, const std::string& version,
                                         std::uint64_t now, bool manual);

}  // namespace zorvi::updater
