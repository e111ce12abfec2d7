/*
 * Connects the service's channels to the router with handlers that refuse and listeners that do
 * next to nothing, so the page always gets a definite answer.
 */
#include "integrations/emis_partner/channels.h"

#include <string>
#include <utility>

namespace zorvi::emis_partner {

void register_emis_partner_channels(integrations::Router& router, EmisLog log) {
    // Captures nothing and leaves its arguments unnamed, so one lambda can serve both channels and
    // cannot pass on a payload.
    const auto refuse = [](integrations::Args, std::stop_token) {
        return integrations::HandlerResult::error(std::string(service_unavailable_message));
    };
    router.register_handler("initialize-emis-service", refuse);
    router.register_handler("invoke-emis-method", refuse);
    // The listener owns the log, because it runs after this function has returned.
    router.listen("shutdown-emis-service", [log = std::move(log)](integrations::Args) {
        log.parts({"Main: Received shutdown-emis-service request."});
    });
    router.listen("hscn-amplify-response", [](integrations::Args) {});
    router.add_shutdown_hook([](std::stop_token) {});
}

}  // namespace zorvi::emis_partner
