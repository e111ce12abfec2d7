// The worker's TWAIN session over a data source manager: lists the sources, and runs one scan from the
// opening of the manager to its closing in TWAIN's order on every path (pending transfers ended, source
// disabled and closed, manager closed). Runs on the thread that owns `platform`'s window.
#pragma once

#include "twain_worker/twain_platform.h"
#include "twain_worker/twain_session.h"

namespace zorvi::twain_worker {

class DsmSession final : public TwainSession {
  public:
    explicit DsmSession(TwainPlatform& platform) : platform_(platform) {}

    [[nodiscard]] Result<std::vector<ListedSource>, WorkerError> list_sources() override;
    [[nodiscard]] Result<void, WorkerError> run_scan(const scan::twain::ScanSettings& settings,
                                                     const std::atomic<bool>& cancel,
                                                     const EventSink& sink) override;

  private:
    TwainPlatform& platform_;
};

}  // namespace zorvi::twain_worker
