// The interfaces between the scanner module, the scanner backends and the page pipeline.
//
// A ScanBackend is shared by every thread that scans or lists devices; its operations block and may run at
// once. A ScanProgress is borrowed by one backend call and called one operation at a time. A PageSink
// belongs to one scan job. The ScanService is shared by every scanner action.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "base/result.h"
#include "scan/scan_types.h"

namespace zorvi::scan {

// What a backend reports to while it scans.
class ScanProgress {
  public:
    virtual ~ScanProgress() = default;
    // Hands over one page, in scanning order. An error means the page was refused and the scan should stop.
    [[nodiscard]] virtual Result<void, ScanError> page(ScannedPage page) = 0;
    // The device is still working: the scan's inactivity limit starts again.
    virtual void alive() = 0;
    // True once the user cancelled; the backend then ends the pass with ScanError::Cancelled.
    [[nodiscard]] virtual bool is_cancelled() = 0;
};

class ScanBackend {
  public:
    virtual ~ScanBackend() = default;
    // The devices the backend can reach now, in its own order; Unavailable when it cannot run here.
    [[nodiscard]] virtual Result<std::vector<Device>, ScanError> list() = 0;
    // One scan pass. Returns when the device is released and the backend's own threads and processes
    // have ended or been abandoned.
    [[nodiscard]] virtual Result<void, ScanError> scan(const ScanRequest& request,
                                                       ScanProgress& progress) = 0;
};

// Turns the pages of one scan into output files.
class PageSink {
  public:
    virtual ~PageSink() = default;
    // Takes one page; an Other error with a sentence when the page cannot be used.
    [[nodiscard]] virtual Result<void, ScanError> add_page(ScannedPage page) = 0;
    // Writes the output and gives its files in page order; NoPages when no page was accepted. Dropping a
    // sink without finish abandons the document in progress.
    [[nodiscard]] virtual Result<std::vector<std::filesystem::path>, ScanError> finish() && = 0;
};

class ScanService {
  public:
    virtual ~ScanService() = default;
    // The kinds on offer, always in BackendKind order.
    [[nodiscard]] virtual std::vector<BackendKind> kinds() const = 0;
    // The one backend of a kind, built on first use.
    [[nodiscard]] virtual Result<std::shared_ptr<ScanBackend>, ScanError> backend(BackendKind kind) = 0;
    // A new sink for one scan; Other when the output specification is unusable.
    [[nodiscard]] virtual Result<std::unique_ptr<PageSink>, ScanError> open_sink(
        const OutputSpec& output) = 0;
};

}  // namespace zorvi::scan
