// Turns one audit record from the page into the signed PUT that stores it in its organisation's index of
// the audit-log domain. Pure: reads its arguments, keeps nothing; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "integrations/audit/signature_v4.h"

namespace zorvi::integrations::audit {

struct SignedAuditRequest {
    std::string url;
    TextPairs headers;  // exactly as they are to be sent
    std::string body;   // the audit document, compact JSON
};

// The request for `request_data` with the page's `credentials`, the call's document key and the signing
// time (epoch milliseconds). None when the credentials are missing or malformed, or the time has no ISO
// text. The caller has checked the record's members; the builder copies whatever it finds.
[[nodiscard]] std::optional<SignedAuditRequest> build_signed_audit_request(const Json& request_data,
                                                                           const Json* credentials,
                                                                           std::string_view document_key,
                                                                           double time_ms);

// The texts of "Action" that name an audit action.
[[nodiscard]] bool is_audit_action(std::string_view id);

}  // namespace zorvi::integrations::audit
