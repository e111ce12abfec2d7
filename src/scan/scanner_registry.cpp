/*
 * Opening a sink only checks the output and touches no cell; a backend is built through its cell's
 * once flag and then handed out as the same shared pointer.
 */
#include "scan/scanner_registry.h"

#include "scan/page_writer.h"

namespace zorvi::scan {

ScannerRegistry::ScannerRegistry(std::array<BackendBuilder, 3> builders) {
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        cells_[i].builder = std::move(builders[i]);
    }
}

std::vector<BackendKind> ScannerRegistry::kinds() const {
    return {BackendKind::Wia, BackendKind::Twain, BackendKind::Escl};
}

Result<std::shared_ptr<ScanBackend>, ScanError> ScannerRegistry::backend(BackendKind kind) {
    // The kind's numeric value is the index, so enum order and builder order must match; at()
    // throws for a value past the last cell.
    Cell& cell = cells_.at(static_cast<std::size_t>(kind));
    // A builder that throws leaves the flag unset, so the next caller tries again.
    std::call_once(cell.once, [&cell] { cell.backend = cell.builder(); });
    return cell.backend;
}

Result<std::unique_ptr<PageSink>, ScanError> ScannerRegistry::open_sink(const OutputSpec& output) {
    if (output.rotate != 0 && output.rotate != 90 && output.rotate != 180 && output.rotate != 270) {
        return fail(ScanError::other("A scan can be rotated by 0, 90, 180 or 270 degrees, not " +
                                     std::to_string(output.rotate) + "."));
    }
    if (output.path_template.empty()) {
        return fail(ScanError::other("No output file was given for the scan."));
    }
    return std::make_unique<PageWriter>(output);
}

}  // namespace zorvi::scan
