/*
 * Turns a WIA result code into the scan error shown to the user, in one stateless switch whose
 * default keeps the number of a code that has no sentence of its own.
 */
#include "scan/wia/wia_errors.h"

#include <fmt/format.h>

namespace zorvi::scan::wia {

ScanError hr_to_scan_error(HResult hr, const std::string& device_name) {
    switch (hr) {
        case wia_error_paper_jam:
            return ScanError::device("paper jam");
        case wia_error_paper_empty:
            return ScanError::no_pages();
        case wia_error_offline:
            return ScanError::other("The selected scanner is offline.");
        case wia_error_busy:
            return ScanError::busy();
        case wia_error_warming_up:
            return ScanError::other("The scanner is warming up.");
        case wia_error_device_communication:
            return ScanError::other(std::string(interrupted_text));
        // Both cover codes give the same message.
        case wia_error_lamp_off_cover:
        case wia_error_cover_open:
            return ScanError::device("cover open");
        case wia_s_no_device_available:
            return ScanError::not_found(device_name);
        default:
            // The unsigned cast keeps a code with its top bit set from printing as a negative
            // number, so it appears as eight hex digits.
            return ScanError::other(
                fmt::format("The scanner reported WIA error 0x{:08X}", static_cast<std::uint32_t>(hr)));
    }
}

}  // namespace zorvi::scan::wia
