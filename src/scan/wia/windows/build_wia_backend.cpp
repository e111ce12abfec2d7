/*
 * Builds the shared WIA backend around a callback that makes a ComApartment with default
 * ComFactories.
 */
#include "scan/wia/wia_backend.h"
#include "scan/wia/windows/wia_com_device.h"

namespace zorvi::scan::wia {

std::shared_ptr<ScanBackend> build_wia_backend() {
    return std::make_shared<WiaBackend>(
        [] { return std::make_unique<com::ComApartment>(com::ComFactories{}); });
}

}  // namespace zorvi::scan::wia
