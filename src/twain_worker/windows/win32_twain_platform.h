// The worker's TWAIN platform on Windows: twaindsm.dll from the system folder, a hidden window of the
// worker's own class with its timer and message loop, and global memory. Main thread only.
#pragma once

#include <memory>

#include "twain_worker/twain_platform.h"

namespace zorvi::twain_worker {

[[nodiscard]] std::unique_ptr<TwainPlatform> make_win32_twain_platform();

}  // namespace zorvi::twain_worker
