// The scan service of the program: one backend per kind, each built by its builder on first use and kept
// for the rest of the run, and a page writer per scan. Shared by every scanner action; any thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "scan/scan_service.h"

namespace zorvi::scan {

// Builds one backend; never fails. The TWAIN builder carries the folder of its worker programs.
using BackendBuilder = std::function<std::shared_ptr<ScanBackend>()>;

class ScannerRegistry final : public ScanService {
  public:
    // Builders in BackendKind order: WIA, TWAIN, eSCL.
    explicit ScannerRegistry(std::array<BackendBuilder, 3> builders);

    [[nodiscard]] std::vector<BackendKind> kinds() const override;
    // Threads asking for an unbuilt kind at once wait for the one that builds it.
    [[nodiscard]] Result<std::shared_ptr<ScanBackend>, ScanError> backend(BackendKind kind) override;
    // Refuses a rotation other than 0, 90, 180 or 270 and an empty path, in that order.
    [[nodiscard]] Result<std::unique_ptr<PageSink>, ScanError> open_sink(const OutputSpec& output) override;

  private:
    struct Cell {
        BackendBuilder builder;
        std::once_flag once;
        std::shared_ptr<ScanBackend> backend;
    };
    std::array<Cell, 3> cells_;
};

}  // namespace zorvi::scan
