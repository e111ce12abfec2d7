// This build has no EMIS partner service: nothing files records, reaches EMIS Web's Frame channel or
// receives its UDP appointment messages. The channels a page may still call for it answer with these
// texts, so that a page never takes a resolved value for a filed record.
#pragma once

#include <string_view>

namespace zorvi::emis_partner {

// The error text of "initialize-emis-service" and "invoke-emis-method"; their arguments are never logged.
inline constexpr std::string_view service_unavailable_message =
    "The EMIS partner service is not available in this build.";

// The log line of the "shutdown-emis-service" message.
inline constexpr std::string_view shutdown_request_line = "Main: Received shutdown-emis-service request.";

}  // namespace zorvi::emis_partner
