// Sorts a failed transfer of the HTTP engine into the error kinds that callers see. The decision rests on
// the failure's cause alone (the engine's result code, the socket error, the certificate check's verdict
// and the engine's own wording of it), never on the request URL, so a host whose name holds "ssl" or
// "dns" is judged like any other. Pure; any thread.
#pragma once

#include <string>

#include "net/os_error.h"
#include "net/peer.h"

namespace zorvi::net {

struct TransferFailure {
    int engine_code = 0;  // the engine's result code
    OsErrorKind os_error = OsErrorKind::none;
    long certificate_verdict = 0;  // the TLS library's verification result; 0 when it passed or is unknown
    std::string detail;            // the engine's description of the cause, without the request URL
    bool head_received = false;    // the final answer's head had arrived
    bool body_too_large = false;   // the body passed the client's limit
    bool timed_out = false;        // the inactivity time-out ended it
};

// The error for `failure` of a request to `url`.
[[nodiscard]] PeerError classify_transfer_failure(const TransferFailure& failure, const std::string& url);

}  // namespace zorvi::net
