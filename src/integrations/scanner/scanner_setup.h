// Builds the program's scanner module: the scan folder under the system's temporary folder, the backend
// registry and the limits of a real scan. Called once by setup_integrations.
#pragma once

#include <memory>

#include "integrations/integrations.h"
#include "integrations/scanner/scanner_module.h"

namespace zorvi::integrations::scanner {

[[nodiscard]] std::shared_ptr<ScannerModule> build_scanner_module(const IntegrationContext& context);

}  // namespace zorvi::integrations::scanner
