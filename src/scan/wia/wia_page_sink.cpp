/*
 * Decodes transferred bytes, hands the page to the scan job, and answers each callback with
 * whether to go on; a lost page leaves an error that the scan code collects after the transfer.
 */
#include "scan/wia/wia_page_sink.h"

#include <string>

#include "scan/wia/wia_errors.h"
#include "scan/wia/wia_page_decoding.h"

namespace zorvi::scan::wia {

bool WiaBmpProgress::page_bytes(std::vector<std::uint8_t> bytes) {
    if (progress_->is_cancelled()) {
        return false;
    }
    // An empty block is neither a page nor a failure.
    if (bytes.empty()) {
        return true;
    }
    auto page = decode_page(bytes, resolution_);
    if (!page) {
        return page_lost();
    }
    ++*delivered_;
    progress_->page(std::move(*page));
    // Asked again because a cancel may have come while the page was decoded or handed on.
    return !progress_->is_cancelled();
}

bool WiaBmpProgress::progress() {
    progress_->alive();
    return !progress_->is_cancelled();
}

bool WiaBmpProgress::keep_going() {
    return !progress_->is_cancelled();
}

bool WiaBmpProgress::page_lost() {
    error_ = ScanError::other(std::string(interrupted_text));
    return false;
}

std::optional<ScanError> WiaBmpProgress::take_error() {
    // Clearing the error keeps it from being blamed on the next transfer.
    return std::exchange(error_, std::nullopt);
}

}  // namespace zorvi::scan::wia
