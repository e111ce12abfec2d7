// The WIA backend. WIA objects belong to one single-threaded apartment, so every WIA call runs on one
// thread of the backend's own, named "wia", as a job sent to it; list and scan wait on the calling thread
// for their answers. Shared by the scan service's threads: list and scan may be called at once from any
// threads, and their jobs then run one after the other.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "scan/message_channel.h"
#include "scan/scan_service.h"
#include "scan/wia/wia_device.h"

namespace zorvi::scan::wia {

using namespace std::chrono_literals;

// What the COM thread holds from its start to its end: the apartment it entered and the manager that
// every job receives. Made and destroyed on the COM thread.
class WiaApartment {
  public:
    virtual ~WiaApartment() = default;
    [[nodiscard]] virtual WiaManager& manager() = 0;
};
using ApartmentFactory = std::function<std::unique_ptr<WiaApartment>()>;

// Work for the COM thread, called once there.
using WiaJob = std::move_only_function<void(WiaManager&)>;

// So often the calling thread of a scan looks at the cancel flag while the device says nothing.
inline constexpr auto cancel_poll = 100ms;

class WiaBackend final : public ScanBackend {
  public:
    // Starts the COM thread, which makes its apartment with `apartment`. A thread that cannot start leaves
    // a backend whose every call fails with the stopped-thread sentence.
    explicit WiaBackend(ApartmentFactory apartment);
    // Lets the running and the queued jobs finish, then ends the COM thread.
    ~WiaBackend() override;
    WiaBackend(const WiaBackend&) = delete;
    WiaBackend& operator=(const WiaBackend&) = delete;

    // Every local WIA device, in the device manager's order.
    [[nodiscard]] Result<std::vector<Device>, ScanError> list() override;
    // Fails for 0 dpi before any WIA work.
    [[nodiscard]] Result<void, ScanError> scan(const ScanRequest& request, ScanProgress& progress) override;

    // Queues a job without waiting for it; fails when the COM thread is not running.
    [[nodiscard]] Result<void, ScanError> run_on_com_thread(WiaJob job);

  private:
    std::mutex mutex_;
    std::optional<Sender<WiaJob>> jobs_;
    std::optional<std::thread> thread_;
};

// The WIA backend of this system; on a system without WIA one that answers Unavailable "WIA".
[[nodiscard]] std::shared_ptr<ScanBackend> build_wia_backend();

}  // namespace zorvi::scan::wia
