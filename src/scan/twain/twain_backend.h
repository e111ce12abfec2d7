// The TWAIN backend: lists data sources through one worker per installed flavour, in parallel, and scans
// through a worker of the source's flavour, assembling its strips or bitmaps into pages on the calling
// thread while it watches for a cancel and for a silent worker. Holds no mutable state: list and scan may
// run at once on any threads, each with workers of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scan/scan_service.h"
#include "scan/twain/worker_launcher.h"

namespace zorvi::scan::twain {

using namespace std::chrono_literals;

struct TwainTimings {
    // The time a list job may take.
    std::chrono::milliseconds list_timeout = 30s;
    // The longest silence of a scanning worker.
    std::chrono::milliseconds stall_timeout = 300s;
    // Shorter than the scan module's stop grace, so that a killed worker still counts as cancelled in time.
    std::chrono::milliseconds cancel_grace = 4s;
    // How long a worker may take to exit after its last reply.
    std::chrono::milliseconds exit_wait = 5s;
};

struct SourceEntry {
    Bitness bitness = Bitness::X64;
    std::string name;
};

class TwainBackend final : public ScanBackend {
  public:
    TwainBackend(std::shared_ptr<const WorkerLauncher> launcher, TwainTimings timings = {});

    [[nodiscard]] Result<std::vector<Device>, ScanError> list() override;
    [[nodiscard]] Result<void, ScanError> scan(const ScanRequest& request, ScanProgress& progress) override;

    // Every source of every installed flavour; Unavailable "TWAIN" without any worker.
    [[nodiscard]] Result<std::vector<SourceEntry>, ScanError> list_sources() const;

  private:
    [[nodiscard]] Result<std::vector<std::string>, ScanError> list_with(Bitness bitness) const;

    std::shared_ptr<const WorkerLauncher> launcher_;
    TwainTimings timings_;
};

// Looks for the workers in `folder`, or beside the running program when no folder is given.
[[nodiscard]] std::shared_ptr<ScanBackend> build_twain_backend(
    const std::optional<std::filesystem::path>& folder);

}  // namespace zorvi::scan::twain
