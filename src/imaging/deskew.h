// Measures how far a scanned page is tilted, from a Hough transform over the lower edges of its ink.
// Pure; any thread. Memory: one vote table of 402 x (width + height) counters while it runs.
#pragma once

#include "imaging/raster.h"

namespace zorvi::imaging {

// The tilt of the text lines in degrees, positive when they fall from left to right (clockwise), within
// [-20, 20]; 0 for a page without ink edges (blank, or too short to vote) or without one dominant tilt.
[[nodiscard]] double measure_skew(const Raster& raster);

}  // namespace zorvi::imaging
