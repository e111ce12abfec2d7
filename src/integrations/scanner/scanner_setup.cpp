/*
 * Gathers what a scanner module needs and hands it to ScannerModule::create. The three backends go
 * to the registry as builders, not as finished objects, and the limits not set here keep the
 * defaults of ScannerConfig.
 */
#include "integrations/scanner/scanner_setup.h"

#include <iostream>

#include "os/known_folders.h"
#include "os/path_rules.h"
#include "os/path_text.h"
#include "scan/escl/escl_backend.h"
#include "scan/scanner_registry.h"
#include "scan/twain/twain_backend.h"
#include "scan/wia/wia_backend.h"

namespace zorvi::integrations::scanner {
namespace {

std::string temp_folder_text() {
    const auto folder = os::temp_folder();
    std::string text = os::path_to_utf8(folder ? *folder : std::filesystem::temp_directory_path());
    const char separator = os::native_path_flavour() == os::PathFlavour::windows ? '\\' : '/';
    // ScannerConfig requires the separator at the end: "/tmp" becomes "/tmp/", while "/tmp/" stays
    // as it is.
    if (text.empty() || text.back() != separator) {
        text += separator;
    }
    return text;
}

}  // namespace

std::shared_ptr<ScannerModule> build_scanner_module(const IntegrationContext& context) {
    ScannerConfig config;
    config.temp_folder = temp_folder_text();
    // The TWAIN builder holds its own copy of the folder, so it does not refer to context when it
    // runs.
    config.service = std::make_shared<scan::ScannerRegistry>(std::array<scan::BackendBuilder, 3>{
        [] { return scan::wia::build_wia_backend(); },
        [twain = context.resources_dir ? std::optional(*context.resources_dir / "twain") : std::nullopt] {
            return scan::twain::build_twain_backend(twain);
        },
        [] { return scan::escl::build_escl_backend(); }});
    config.log = [](const std::string& line) { std::cerr << line << '\n'; };
    config.clock = std::make_shared<os::SystemClock>();
    return ScannerModule::create(std::move(config));
}

}  // namespace zorvi::integrations::scanner
