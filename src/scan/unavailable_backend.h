// The backend of a scanning technology that this build does not contain: it lists no device and scans
// nothing, answering Unavailable with the technology's name, so that the page learns why. Any thread.
#pragma once

#include <string>

#include "scan/scan_service.h"

namespace zorvi::scan {

class UnavailableBackend final : public ScanBackend {
  public:
    explicit UnavailableBackend(std::string technology) : technology_(std::move(technology)) {}

    Result<std::vector<Device>, ScanError> list() override {
        return fail(ScanError::unavailable(technology_));
    }
    Result<void, ScanError> scan(const ScanRequest&, ScanProgress&) override {
        return fail(ScanError::unavailable(technology_));
    }

  private:
    std::string technology_;
};

}  // namespace zorvi::scan
