// The sink of every transfer of one scan attempt: decodes each page the device hands over, passes it and
// the device's liveness on to the scan job, and tells the transfer whether to go on. Used on the COM
// thread only, inside the callbacks of one transfer at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "scan/scan_types.h"
#include "scan/wia/wia_device.h"

namespace zorvi::scan::wia {

// The scan job as a transfer's pages see it: where decoded pages and liveness go, and the cancel flag.
class WiaJobProgress {
  public:
    virtual ~WiaJobProgress() = default;
    virtual void page(ScannedPage page) = 0;
    virtual void alive() = 0;
    [[nodiscard]] virtual bool is_cancelled() const = 0;
};

class WiaBmpProgress final : public WiaTransferSink {
  public:
    // `resolution` is the dpi of pages that state none. `delivered` is the scan job's count of pages
    // delivered, raised just before each page goes on, so that a page counts even when it is later
    // refused; it outlives the sink.
    WiaBmpProgress(WiaJobProgress& progress, std::uint64_t& delivered, std::uint32_t resolution)
        : progress_(&progress), delivered_(&delivered), resolution_(resolution) {}

    // False once cancelled or when the page cannot be decoded; the error is then kept for the transfer.
    bool page_bytes(std::vector<std::uint8_t> bytes) override;
    bool progress() override;
    bool keep_going() override;
    // The page is lost: kept as an interrupted transfer, and the transfer stops.
    bool page_lost() override;

    // The error of the last transfer, removed.
    [[nodiscard]] std::optional<ScanError> take_error();

  private:
    WiaJobProgress* progress_;
    std::uint64_t* delivered_;
    std::uint32_t resolution_;
    std::optional<ScanError> error_;
};

}  // namespace zorvi::scan::wia
