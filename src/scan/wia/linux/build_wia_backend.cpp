/*
 * Fills in build_wia_backend on Linux with a backend that refuses both calls.
 */
#include "scan/unavailable_backend.h"
#include "scan/wia/wia_backend.h"

namespace zorvi::scan::wia {

std::shared_ptr<ScanBackend> build_wia_backend() {
    return std::make_shared<UnavailableBackend>("WIA");
}

}  // namespace zorvi::scan::wia
