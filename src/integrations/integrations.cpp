#include "integrations/integrations.h"

#include "integrations/scanner/scanner_setup.h"

#include <utility>

namespace zorvi::integrations {

Integrations::Integrations(std::shared_ptr<const IntegrationContext> context, Router router,
                           FileStaging staging)
    : context_(std::move(context)), router_(std::move(router)), staging_(std::move(staging)) {}

HandlerResult Integrations::invoke(std::string_view channel, Args args, std::stop_token stop) const {
    return router_.dispatch(channel, std::move(args), std::move(stop));
}

Result<Json, std::string> Integrations::stage_file(std::vector<std::uint8_t> bytes, std::string file_name,
                                                   std::string directory, std::stop_token stop) const {
    if (!staging_)
        return fail(no_handler_text("localFs"));
    return staging_(std::move(bytes), std::move(file_name), std::move(directory), std::move(stop));
}

void Integrations::shutdown(std::chrono::milliseconds limit) const {
    router_.shutdown(limit);
}

std::shared_ptr<const Integrations> setup_integrations(IntegrationsConfig config) {
    auto context = std::make_shared<const IntegrationContext>(
        IntegrationContext{std::move(config.resources_dir), config.mode, std::move(config.host)});
    Router router;
    // Each module registers its channels, listeners and shutdown hooks here, in the program's fixed order.
    scanner::register_scanner_channel(router, scanner::build_scanner_module(*context));
    FileStaging staging;
    return std::make_shared<const Integrations>(std::move(context), std::move(router), std::move(staging));
}

}  // namespace zorvi::integrations
