// The shell's updater: stage-two update runs (signed feed, policy decisions, download, digest, unpack,
// signature, placing the version where the launcher starts it next), the launcher's own update, the
// background thread, and the page's status and channel requests.
//
// One Updater lives for the whole process (the shell keeps it in its application state). Every member may
// be called from any thread. Runs are serialised by update_lock(); every read-modify-write of the update
// state takes state_file_lock() after it. A run blocks its thread for its whole length.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "base/settings.h"
#include "os/clock.h"
#include "updater/authenticode.h"
#include "updater/manifest_fetch.h"
#include "updater/update_policy.h"
#include "updater/update_state.h"
#include "updater/updater_host.h"

namespace zorvi::updater {

// The pause between two background checks.
inline constexpr std::chrono::seconds check_interval{600};

struct UpdaterSetup {
    FeedBases stage_two = built_in_stage_two_bases();
    FeedBases stage_one = built_in_stage_one_bases();
    std::string built_in_key = std::string(settings::manifest_public_key);
    // Where downloads go; empty for the system's temporary folder.
    std::filesystem::path temp_folder;
};

class Updater {
  public:
    Updater(const UpdaterHost& host, const SignatureCheck& signature_check, const os::Clock& clock,
            UpdaterSetup setup = {});

    // Tries update_lock without waiting: {"status": "checking"} at once when another run holds it,
    // otherwise the run's status object.
    [[nodiscard]] Json check_for_update(bool manual);
    // One stage-two run; the caller holds update_lock. Returns the status object.
    [[nodiscard]] Json run_stage_two_update(bool manual);
    // The run after a change of channel: waits for update_lock.
    void channel_change_update();
    // The launcher's update, once per process when the launcher started the shell. Logs; never fails.
    void stage_one_check();
    // The background thread: the stage-one check, then a stage-two check every check_interval until the
    // token asks it to stop.
    void updater_thread(std::stop_token stop);

    // The page's "desktop-status" answer. Never fails.
    [[nodiscard]] Json desktop_status();
    // Stores the requested channel; starts a run on a thread of its own when the channel in effect changes
    // (release modes only). Fails with "Update channel not saved.".
    [[nodiscard]] Result<Json, std::string> set_update_channel(UpdateChannel channel);

    [[nodiscard]] UpdatePolicy load_policy() const;
    [[nodiscard]] std::mutex& update_lock() { return update_lock_; }

  private:
    [[nodiscard]] std::uint64_t unix_now() const;
    [[nodiscard]] std::filesystem::path stage_two_root() const;
    [[nodiscard]] std::filesystem::path state_file() const;
    [[nodiscard]] std::filesystem::path temp_folder() const;

    const UpdaterHost& host_;
    const SignatureCheck& signature_check_;
    const os::Clock& clock_;
    UpdaterSetup setup_;
    std::mutex update_lock_;
};

// "desktop-set-update-channel"'s argument: an object whose "channel" is exactly "stable" or "insiders".
// Fails with "Unknown update channel.".
[[nodiscard]] Result<UpdateChannel, std::string> parse_channel_arg(const Json& data);

// Whether the path lies in the folder or is it, compared without regard to slashes, a final backslash or
// ASCII case.
[[nodiscard]] bool path_is_within(std::string_view path, std::string_view folder);
[[nodiscard]] std::string normalize_path_for_compare(std::string_view path);

}  // namespace zorvi::updater
