#include "integrations/integrations.h"

#include <utility>

#include "integrations/audit/audit_channel.h"
#include "integrations/emis_itk/itk_channel.h"
#include "integrations/emis_partner/channels.h"
#include "integrations/emis_pipes/service.h"
#include "integrations/file_watcher/file_watcher.h"
#include "integrations/local_fs/folder_roots.h"
#include "integrations/local_fs/local_fs.h"
#include "integrations/scanner/scanner_setup.h"
#include "integrations/tpp/tpp_channel.h"
#include "integrations/vision/vision_channel.h"
#include "os/environment.h"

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
    emis_itk::register_emis_itk(router, emis_itk::default_itk_config());
    tpp::register_tpp_channel(router, context->host);
    vision::register_vision_channel(router, net::transport_over(net::secure_peer_client()));
    auto local_fs = local_fs::build_local_fs(os::capture_environment());
    local_fs::register_local_fs(router, local_fs);
    FileStaging staging = [local_fs](std::vector<std::uint8_t> bytes, const std::string& file_name,
                                     std::string directory, std::stop_token) {
        return local_fs::stage_raw_file(*local_fs, std::move(bytes), file_name, std::move(directory));
    };
    scanner::register_scanner_channel(router, scanner::build_scanner_module(*context));
    // The folder watchers' hook is registered with their channel, ahead of every other module's hook, so
    // that it runs first at exit.
    file_watcher::register_file_watcher(
        router, file_watcher::build_file_watcher(local_fs::home_dir(local_fs->machine()), context->host));
    audit::register_audit_channel(router, audit::default_audit_log_client());
    emis_partner::register_emis_partner_channels(router);
    emis_pipes::register_emis_pipes(router, emis_pipes::EmisPipesModule::create({.host = context->host}));
    return std::make_shared<const Integrations>(std::move(context), std::move(router), std::move(staging));
}

}  // namespace zorvi::integrations
