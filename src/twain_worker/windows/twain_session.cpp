#include "twain_worker/twain_session.h"

#include "twain_worker/dsm_session.h"
#include "twain_worker/windows/win32_twain_platform.h"

namespace zorvi::twain_worker {
namespace {

// The session with the platform it runs on.
class Win32Session final : public TwainSession {
  public:
    Result<std::vector<ListedSource>, WorkerError> list_sources() override { return session_.list_sources(); }
    Result<void, WorkerError> run_scan(const scan::twain::ScanSettings& settings,
                                       const std::atomic<bool>& cancel, const EventSink& sink) override {
        return session_.run_scan(settings, cancel, sink);
    }

  private:
    std::unique_ptr<TwainPlatform> platform_ = make_win32_twain_platform();
    DsmSession session_{*platform_};
};

}  // namespace

std::unique_ptr<TwainSession> make_twain_session() {
    return std::make_unique<Win32Session>();
}

}  // namespace zorvi::twain_worker
