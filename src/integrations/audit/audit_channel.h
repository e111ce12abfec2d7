// The "opensearch" channel: the page stores one audit document per call in the audit-log domain, signed
// with the temporary credentials it passes along. A domain that refuses a request for a skewed clock gets
// one more attempt with its own clock adopted. Calls may run at once from any threads; they share one
// `AuditLogClient`, whose clock offset is the only state that changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "integrations/handler_result.h"
#include "integrations/router.h"
#include "net/peer_client.h"

namespace zorvi::integrations::audit {

struct AuditLogClient {
    net::PeerTransport transport;
    std::function<double()> clock;                // epoch milliseconds
    std::function<std::string()> id_generator;    // the document key of one call
    std::function<void(const std::string&)> log;  // one diagnostic line
    // Added to the clock whenever a request is signed; replaced only by the clock-skew rule.
    std::atomic<std::int64_t> clock_offset_ms{0};
};

// A client over the shared secure HTTP client, the system clock, random keys and standard error.
[[nodiscard]] std::shared_ptr<AuditLogClient> default_audit_log_client();

// Answers one call: the {code, message, data} envelope, or an error text for arguments the page's
// JavaScript could not have destructured.
[[nodiscard]] HandlerResult post_audit_log(AuditLogClient& client, const Args& args, std::stop_token stop);

// 8 lower-case hexadecimal characters: the first group of a random version 4 UUID.
[[nodiscard]] std::string new_document_id();

// Registers "opensearch" on `client`.
void register_audit_channel(Router& router, std::shared_ptr<AuditLogClient> client);

}  // namespace zorvi::integrations::audit
