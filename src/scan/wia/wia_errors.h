// What the user is told when WIA fails: the backend's own sentences and the mapping of WIA result codes
// to scan errors. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "scan/scan_types.h"
#include "scan/wia/wia_codes.h"

namespace zorvi::scan::wia {

inline constexpr std::string_view thread_stopped_text = "The WIA scanner thread has stopped.";
inline constexpr std::string_view interrupted_text =
    "Communication with the scanning device was interrupted.";

// Paper, cover and busy codes become their own kinds; a missing device becomes NotFound with
// `device_name`; every other code, success codes included, an Other sentence that names it in hex.
[[nodiscard]] ScanError hr_to_scan_error(HResult hr, const std::string& device_name);

}  // namespace zorvi::scan::wia
