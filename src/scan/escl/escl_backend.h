// The network scanner backend: lists the scanners that announce themselves on the local network and scans
// through their HTTP interface. Shared by the scan service's threads; list and scan may run at once, and
// the only state they share is the cache of devices found, behind its mutex.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "scan/escl/escl_capabilities.h"
#include "scan/escl/escl_client.h"
#include "scan/escl/escl_discovery.h"
#include "scan/scan_service.h"

namespace zorvi::scan::escl {

using namespace std::chrono_literals;

struct EsclTimings {
    // How long a device list listens for announcements.
    std::chrono::milliseconds browse{4000};
    // A scan that must look for its device again listens at least this long.
    std::chrono::milliseconds resolve_at_least{5000};
    ClientTimings client;
    // A scanner that answers a page request with 503 is still preparing the page.
    std::chrono::milliseconds busy_interval{2000};
    // Between retries of a page request that failed while the job still runs.
    std::chrono::milliseconds retry_interval{1000};
};

struct DirectUrl {
    std::string url;
};
using EsclTarget = std::variant<EsclDevice, DirectUrl>;

class EsclBackend final : public ScanBackend {
  public:
    explicit EsclBackend(EsclTimings timings = {}, mdns::BrowserOptions browser = {});

    // Always listens for the whole browse time; an empty list when nothing answered.
    [[nodiscard]] Result<std::vector<Device>, ScanError> list() override;
    [[nodiscard]] Result<void, ScanError> scan(const ScanRequest& request, ScanProgress& progress) override;

    // A device id that is an http or https URL is used as it stands; any other is looked up in the cache
    // unless `refresh`, else found by a new discovery. NotFound with the id when nothing has it.
    [[nodiscard]] Result<EsclTarget, ScanError> resolve_device(const std::string& id, bool refresh);

  private:
    void remember(const std::vector<EsclDevice>& devices);

    EsclTimings timings_;
    mdns::BrowserOptions browser_;
    std::mutex cache_mutex_;
    std::map<std::string, EsclDevice> cache_;
};

[[nodiscard]] std::shared_ptr<ScanBackend> build_escl_backend();

}  // namespace zorvi::scan::escl
