// Runs single HTTP transfers (no redirects followed) for one client over one connection pool. One thread of
// its own drives every transfer; callers block in `run` on any thread, any number at once. The thread
// also enforces the inactivity time-out, so a stalled peer ends its transfer without holding up others.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "net/peer.h"
#include "net/transfer_failure.h"

namespace zorvi::net {

struct EngineSettings {
    bool verify_certificates = true;
    // A file of trusted certificates in place of the system's store; none uses the system's.
    std::optional<std::string> trusted_certificates;
    std::size_t max_body_bytes = 0;
};

struct Transfer {
    std::string method;
    std::string url;     // absolute, without user information
    HeaderList headers;  // exactly the headers to send, already checked
    std::shared_ptr<const Bytes> body;
    std::optional<std::string> proxy;  // none: direct
    std::chrono::nanoseconds inactivity_limit{};
};

struct TransferAnswer {
    std::uint16_t status = 0;
    HeaderList headers;  // as received, names and values unchanged
    Bytes body;
};

struct TransferCancelled {};

using TransferOutcome = std::variant<TransferAnswer, TransferFailure, TransferCancelled>;

class CurlEngine {
  public:
    // Ends the process with "the HTTP client builds" when the engine cannot start.
    explicit CurlEngine(EngineSettings settings);
    ~CurlEngine();
    CurlEngine(const CurlEngine&) = delete;
    CurlEngine& operator=(const CurlEngine&) = delete;

    // Runs one transfer to its end: an answer, a failure, or cancelled when `stop` was requested.
    [[nodiscard]] TransferOutcome run(Transfer transfer, std::stop_token stop);

    [[nodiscard]] const EngineSettings& settings() const { return settings_; }

  private:
    struct Loop;
    EngineSettings settings_;
    std::unique_ptr<Loop> loop_;
};

}  // namespace zorvi::net
