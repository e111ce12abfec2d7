// The page's channels of the EMIS partner service. This build has no such service: nothing files records,
// reaches EMIS Web's Frame channel or receives its UDP appointment messages. So the calls that would start
// or use it are refused, because a page could take any resolved value for a filed record, and the two
// messages it may send are taken without effect. Registered once, while the integrations are set up.
#pragma once

#include <string_view>

#include "integrations/emis_partner/emis_log.h"
#include "integrations/router.h"

namespace zorvi::emis_partner {

// The error text of "initialize-emis-service" and "invoke-emis-method".
inline constexpr std::string_view service_unavailable_message =
    "The EMIS partner service is not available in this build.";

// Registers the handlers of "initialize-emis-service" and "invoke-emis-method", which refuse every call
// and never log its arguments; the listener of "shutdown-emis-service", which writes its line to `log`;
// the listener of "hscn-amplify-response", which drops the message; and the service's shutdown hook,
// which has no service to stop. The caller places this among the other modules in the program's order.
void register_emis_partner_channels(integrations::Router& router, EmisLog log = EmisLog());

}  // namespace zorvi::emis_partner
