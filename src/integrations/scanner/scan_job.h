// The blocking half of one scan: finds the backend and the device, opens the page sink, runs the passes
// and finishes the output. It never answers the page; the run reads its messages, its flags and the
// files it left. Runs on one thread of the blocking pool; shares only JobSignals with the run and the stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "integrations/scanner/scan_command.h"
#include "integrations/scanner/scan_files.h"
#include "scan/scan_service.h"

namespace zorvi::integrations::scanner {

// The flags and channels between one job, its run and the stops of that job.
struct JobSignals {
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    std::uint64_t activity = 0;
    std::optional<std::vector<std::string>> messages;
    bool ended = false;

    void notify_activity();
    // Blocks until the job has ended or `deadline` passes; true when it ended.
    bool wait_for_end(std::chrono::steady_clock::time_point deadline);
};

// Runs the job to its end. Its outputs are the message list, the finished flag, the end signal and the
// files the sink wrote.
void scan_job(const ScanCommand& command, const std::shared_ptr<scan::ScanService>& service,
              const std::shared_ptr<JobSignals>& signals, const LogLine& log);

// The user's text for a backend or pipeline error; nothing for Cancelled.
[[nodiscard]] std::optional<std::string> scan_error_message(const scan::ScanError& error, const LogLine& log);

}  // namespace zorvi::integrations::scanner
