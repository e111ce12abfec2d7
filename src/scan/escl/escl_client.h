// The HTTP client of the network scanner backend: one per way into one scanner, connecting only to the
// addresses the scanner announced (its URL host is answered with them), never through a proxy, following no
// redirect, and accepting any certificate, since scanners carry self-made ones. This client is the only
// one of the program that accepts any certificate. Used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "scan/escl/escl_discovery.h"
#include "scan/scan_types.h"

namespace zorvi::scan::escl {

struct ClientTimings {
    // Connecting and sending.
    std::chrono::milliseconds connect{5000};
    // The whole of each short request.
    std::chrono::milliseconds request{10000};
    // Longest wait for any data, which also bounds how long a scanner may take to start a page.
    std::chrono::milliseconds read{120000};
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // None: only the read limit bounds the exchange.
    std::optional<std::chrono::milliseconds> overall;
    // Sent as "text/xml" when present.
    std::optional<std::string> xml_body;
};

// How a body is read: after each chunk `after_chunk` sees the bytes so far and may stop the read with a
// reason; `cancelled` is polled while the scanner is silent, too.
struct BodyReading {
    std::size_t limit = 10485760;
    std::function<std::optional<std::string>(std::size_t total)> after_chunk;
    std::function<bool()> cancelled;
};

struct Response {
    std::uint16_t status = 0;
    HeaderList headers;
    std::vector<std::uint8_t> body;
    // The body broke off, passed `limit`, or was stopped by `after_chunk` (its reason).
    std::optional<std::string> read_error;
    // The body would have passed `limit`; what arrived before stays in `body`.
    bool over_limit = false;
    bool cancelled = false;

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};
struct HttpStatus {
    std::uint16_t code = 0;
};
struct Failed {
    ScanError error;
};
using SendOutcome = std::variant<Response, HttpStatus, Failed>;

struct AnnouncedHost {
    std::string host;
    std::vector<SocketAddress> addresses;
};

class EsclClient {
  public:
    // Without `announced` the system resolves names (a device given by its URL).
    EsclClient(std::string base, ClientTimings timings,
               std::optional<AnnouncedHost> announced = std::nullopt);
    ~EsclClient();
    EsclClient(EsclClient&&) noexcept;
    EsclClient& operator=(EsclClient&&) noexcept;

    [[nodiscard]] const std::string& base() const { return base_; }
    [[nodiscard]] const ClientTimings& timings() const { return timings_; }

    // One exchange. A request that did not complete is Failed with NotFound "{context} ({why})"; a status
    // of 400 or above is HttpStatus after at most 64 KiB of its body were read and dropped; a cancel seen
    // while waiting is Failed with Cancelled.
    [[nodiscard]] SendOutcome send(const HttpRequest& request, std::string_view context,
                                   const BodyReading& reading = {});

  private:
    struct Handle;
    std::string base_;
    ClientTimings timings_;
    std::optional<AnnouncedHost> announced_;
    std::unique_ptr<Handle> handle_;
};

// The base, "/", and the path without its leading "/".
[[nodiscard]] std::string join_url(std::string_view base, std::string_view path);

// Percent-escapes every byte of text from the network that may not stand in a URL as it is.
[[nodiscard]] std::string escape_url_text(std::string_view text);
// The same, and "?" and "#" as well, for text that stands inside a URL's path.
[[nodiscard]] std::string escape_url_path(std::string_view text);

// Nothing, or the reason why the TLS layer cannot be used; decided once per process.
[[nodiscard]] const std::optional<std::string>& tls_unavailable_reason();

}  // namespace zorvi::scan::escl
