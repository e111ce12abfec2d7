// The check of an EMIS interop reply: the XML document whose EWDS element holds a ResponseHeader and a
// ResponseBody with the ResponseMethod that carries the outcome of the call. Turns it into the result the
// page receives and, for a reply that cannot be read or has no usable method, one diagnostic log line.
// Stateless; any thread, any number at once.
#pragma once

#include <string_view>

#include "integrations/emis_partner/api_result.h"
#include "integrations/emis_partner/emis_log.h"
#include "js/js_value.h"

namespace zorvi::emis_partner {

inline constexpr std::string_view not_responding_message =
    "EMIS Web is not responding. Check EMIS Web is open and you are logged in, then try again.";
inline constexpr std::string_view unreadable_reply_message =
    "EMIS Web sent a reply Zorvi could not read. Check EMIS Web is open and you are logged in, then try "
    "again.";
inline constexpr std::string_view no_error_detail_message = "API call failed with no specific error detail.";

// The reply is normally a text holding the XML. Never fails: success means the method's
// ResponseResult/Success reads "true" in any letter case and its Outcome is 1, with `data` the method's
// Content as written (its text, or the XML of its children with its own attributes left out). A failed
// call carries the ExtendedDetail as `error`; every other problem gives outcome "-1" and a message.
[[nodiscard]] ApiResult check_emis_reply(const JsValue& reply, const EmisLog& log);

}  // namespace zorvi::emis_partner
