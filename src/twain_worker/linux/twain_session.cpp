#include "twain_worker/twain_session.h"

namespace zorvi::twain_worker {
namespace {

// This build has no data source manager: every job answers that TWAIN is not there.
class UnavailableSession final : public TwainSession {
  public:
    Result<std::vector<ListedSource>, WorkerError> list_sources() override { return fail(unavailable()); }
    Result<void, WorkerError> run_scan(const scan::twain::ScanSettings&, const std::atomic<bool>&,
                                       const EventSink&) override {
        return fail(unavailable());
    }

  private:
    static WorkerError unavailable() { return {WorkerErrorKind::DriverUnavailable, "TWAIN"}; }
};

}  // namespace

std::unique_ptr<TwainSession> make_twain_session() {
    return std::make_unique<UnavailableSession>();
}

}  // namespace zorvi::twain_worker
