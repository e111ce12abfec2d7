// Every page a backend delivers passes here before any output format sees it: its description must match
// its pixels, it is kept as a compact PNG or JPEG file, and its rotation is worked out from the user's
// quarter turns and, when asked, the measured tilt of its text. Pure; any thread.
#pragma once

#include "base/result.h"
#include "imaging/prepared_page.h"
#include "imaging/raster.h"
#include "scan/scan_types.h"

namespace zorvi::scan {

// The page checked and stored, with its rotation. Fails with Other "The scanner returned an unreadable
// page: " and the reason, or with the decoder's or encoder's sentence.
[[nodiscard]] Result<imaging::PreparedPage, ScanError> prepare_page(ScannedPage page, double rotation,
                                                                    bool deskew);

// The page's pixels as a raster, after the size checks of prepare_page.
[[nodiscard]] Result<imaging::Raster, ScanError> page_raster(ScannedPage page);

}  // namespace zorvi::scan
