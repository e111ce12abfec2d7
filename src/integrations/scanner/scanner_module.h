// The "scanner" channel: the page scans, cancels, lists scanners and reads or removes the files a scan
// produced. One ScannerModule per program, shared by the channel handler, every running action and the
// start-up sweep; every action is a blocking call on the handler's thread, and several may run at once.
// The module's two slots (the current scan and the pending stop) each have their own lock, never held
// across a wait.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/task_pool.h"
#include "integrations/handler_result.h"
#include "integrations/router.h"
#include "integrations/scanner/scan_command.h"
#include "integrations/scanner/scan_files.h"
#include "integrations/scanner/scan_job.h"
#include "os/clock.h"
#include "scan/scan_service.h"

namespace zorvi::integrations::scanner {

struct ScannerConfig {
    // Parent of the scan folder; ends with a separator.
    std::string temp_folder;
    // A scan is stopped when its backend shows no sign of life for this long.
    std::chrono::milliseconds scan_timeout{300'000};
    // One backend's device listing is abandoned after this long.
    std::chrono::milliseconds list_timeout{30'000};
    // How long a stop waits for the scan job to end; the backends end a pass within it.
    std::chrono::milliseconds stop_grace{5'000};
    std::shared_ptr<scan::ScanService> service;
    std::string platform_text = "win32";
    LogLine log;
    std::shared_ptr<const os::Clock> clock;
};

// The stop of one job, shared by everybody who stops it while it is pending; true when the job ended in time.
using StopTask = std::shared_future<bool>;

// How the run and the stops reach a job once it runs.
struct JobControl {
    std::shared_ptr<JobSignals> signals;
    std::mutex stop_mutex;
    std::optional<std::pair<std::uint64_t, StopTask>> stop_slot;  // guarded by stop_mutex
    std::uint64_t stop_counter = 0;                               // guarded by stop_mutex
};

// The most recently accepted scan, as "cancelScan" reaches it.
struct ActiveScan {
    std::string session;
    std::mutex job_mutex;
    std::shared_ptr<JobControl> job;  // guarded by job_mutex; empty until the job starts
    std::atomic<bool> cancelled{false};
};

class ScannerModule : public std::enable_shared_from_this<ScannerModule> {
  public:
    [[nodiscard]] static std::shared_ptr<ScannerModule> create(ScannerConfig config);

    // The channel's answer to one call: a reply object, or "args is not iterable".
    [[nodiscard]] HandlerResult handle_scanner_action(const Args& args);

    // The sweep of leftovers that the program runs once at start, on its own thread.
    void startup_scan_cleanup() const;

    [[nodiscard]] const ScanFiles& files() const { return files_; }

  private:
    explicit ScannerModule(ScannerConfig config);

    // Nothing for an action that is not in the table.
    std::optional<Result<Json, std::string>> dispatch(std::string_view action, const Json* parameter);
    Json scan_action(const Json* device_id, const Json* options);
    Json run_scan(AcceptedScan scan, const std::shared_ptr<ActiveScan>& active);
    Json collect_pages(const AcceptedScan& scan, const std::vector<std::string>& messages);
    Json cancel_scan();
    Json discover_scanners(bool network);
    Json is_scanner_available() const;
    Result<Json, std::string> read_scanned_file(const Json* file_path);
    Json cleanup_scan_files(const std::vector<Json>& files, const std::vector<Json>& pending);
    std::optional<std::string> path_in_scan_folder(const std::string& path) const;

    StopTask begin_scan_stop(const std::shared_ptr<JobControl>& job);
    void wait_for_scan_stops();
    void clear_current_scan(const std::shared_ptr<ActiveScan>& active);

    ScannerConfig config_;
    ScanFiles files_;
    std::shared_ptr<TaskPool> pool_;

    std::mutex current_mutex_;
    std::shared_ptr<ActiveScan> current_scan_;  // guarded by current_mutex_
    // The sessions whose scan runs, so that the orphan sweep leaves their files alone.
    std::mutex sessions_mutex_;
    std::vector<std::string> running_sessions_;  // guarded by sessions_mutex_
    std::mutex stopping_mutex_;
    std::optional<std::pair<std::uint64_t, StopTask>> stopping_;  // guarded by stopping_mutex_
    std::atomic<std::uint64_t> stop_sequence_{0};
};

// The message summary of a scan: the last three non-blank messages, trimmed and joined by blanks, cut to
// 300 UTF-16 units with "..." appended; nothing when every message is blank.
[[nodiscard]] std::optional<std::string> summarize_scan_messages(const std::vector<std::string>& messages);

// Registers the "scanner" channel on the router.
void register_scanner_channel(Router& router, std::shared_ptr<ScannerModule> module);

}  // namespace zorvi::integrations::scanner
