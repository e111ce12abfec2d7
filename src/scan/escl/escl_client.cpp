/*
 * Carries out single HTTP exchanges with a scanner through libcurl and sorts every ending into a
 * reply, a bare error status or a failure. A client keeps one easy handle for its whole life, so
 * that a connection can be reused, while its options are set afresh on every send. During the
 * blocking transfer libcurl calls on_header, on_data and on_progress, which share one Exchange on
 * the stack of send. Afterwards send judges the outcome from that Exchange, the curl code and the
 * status. The URL helpers hold no state and can be used without a client.
 */
#include "scan/escl/escl_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/text_case.h"
#include "scan/escl/curl_socket.h"

namespace zorvi::scan::escl {
namespace {

// An error answer's body is only drained, so that the connection can be reused; a scanner that sends more
// has its connection closed instead.
constexpr std::size_t max_dropped_body = 65536;
constexpr const char* user_agent = "Zorvi";

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Takes the list over and hands it back one line longer. After a successful append the returned
// head owns the old nodes, so the old owner must let go first or they would be freed twice. If the
// append fails, the list comes back unchanged, without the line.
Slist append(Slist list, const std::string& line) {
    curl_slist* raw = curl_slist_append(list.get(), line.c_str());
    if (raw != nullptr) {
        (void)list.release();
        return Slist(raw);
    }
    return list;
}

std::string resolve_entry(const AnnouncedHost& announced, std::uint16_t port) {
    std::string entry = fmt::format("{}:{}:", announced.host, port);
    for (std::size_t i = 0; i < announced.addresses.size(); ++i) {
        const auto& ip = announced.addresses[i].ip;
        entry += (i == 0 ? "" : ",") + (ip.v6 ? "[" + address_text(ip) + "]" : address_text(ip));
    }
    return entry;
}

// An IPv6 socket address is laid out alike on every system: family, port and flow information, then the
// sixteen bytes of the address at byte 8 and the interface scope at byte 24.
constexpr std::size_t in6_address_at = 8;
constexpr std::size_t in6_scope_at = 24;

// Called by libcurl for each socket it is about to open. For an IPv6 address that was announced,
// it writes that address's own scope into the socket address before the socket is opened.
curl_socket_t open_announced_socket(void* user, curlsocktype /*purpose*/, curl_sockaddr* address) {
    const auto& announced = *static_cast<const AnnouncedHost*>(user);
    // The length check keeps the scope write inside the address: 24 + 4 = 28 bytes are needed.
    if (is_ipv6(*address) && address->addrlen >= in6_scope_at + sizeof(std::uint32_t)) {
        auto* bytes = reinterpret_cast<unsigned char*>(&address->addr);
        const auto found = std::ranges::find_if(announced.addresses, [&](const SocketAddress& a) {
            return a.ip.v6 && std::memcmp(a.ip.bytes.data(), bytes + in6_address_at, a.ip.bytes.size()) == 0;
        });
        if (found != announced.addresses.end()) {
            const std::uint32_t scope = found->ip.scope;
            std::memcpy(bytes + in6_scope_at, &scope, sizeof scope);
        }
    }
    return open_socket(*address);
}

// The port of an absolute URL, or the scheme's default.
std::uint16_t url_port(std::string_view url) {
    const auto scheme_end = url.find("://");
    const bool secure = url.starts_with("https");
    std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find('/'));
    const auto colon = rest.rfind(':');
    // A "]" after the last colon means that the colon belongs to an IPv6 literal: "[fe80::1]" has
    // no port, while "[fe80::1]:8080" has one.
    if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
        unsigned value = 0;
        for (const char c : rest.substr(colon + 1)) {
            // Testing the value before it grows keeps it at 655359 or less, so it cannot wrap.
            // Text such as "80a" or "70000" falls back to the scheme's default.
            if (c < '0' || c > '9' || value > 65535) {
                return secure ? 443 : 80;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return value <= 65535 ? static_cast<std::uint16_t>(value) : (secure ? 443 : 80);
    }
    return secure ? 443 : 80;
}

// What the callbacks of one transfer record for send. It lives on the stack of send, and `reading`
// points to the caller's object, so neither may be used after send returns.
struct Exchange {
    CURL* easy = nullptr;
    const BodyReading* reading = nullptr;
    HeaderList headers;
    std::vector<std::uint8_t> body;
    std::size_t dropped = 0;
    bool drained = false;
    bool cancelled = false;
    bool over_limit = false;
    std::optional<std::string> stop_reason;

    // 0 until a status line has arrived, which is how send tells "no answer" from "an answer that
    // broke off".
    [[nodiscard]] long status() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

// libcurl hands over one header line per call and ends the transfer unless the full length is
// returned, so lines without a colon are skipped and still counted as taken.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    // A new status line starts a new header block. Clearing here keeps the headers of an interim
    // answer, such as 100 Continue, out of the final list.
    if (line.starts_with("HTTP/")) {
        exchange.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        exchange.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // The status line comes before the body, so the code is already known here and an error body
    // never reaches `body` or `after_chunk`.
    if (exchange.status() >= 400) {
        exchange.dropped += length;
        if (exchange.dropped > max_dropped_body) {
            // Returning 0 makes libcurl report a write error; `drained` tells send that this stop
            // was deliberate and the status still counts.
            exchange.drained = true;
            return 0;
        }
        return length;
    }
    // The chunk is refused whole. A body of exactly `limit` bytes passes; one byte more ends the
    // transfer, and the earlier chunks stay.
    if (exchange.body.size() + length > exchange.reading->limit) {
        exchange.over_limit = true;
        exchange.stop_reason = fmt::format("the reply is larger than {} bytes", exchange.reading->limit);
        return 0;
    }
    exchange.body.insert(exchange.body.end(), data, data + length);
    if (exchange.reading->after_chunk) {
        if (auto reason = exchange.reading->after_chunk(exchange.body.size())) {
            exchange.stop_reason = std::move(reason);
            return 0;
        }
    }
    return length;
}

// libcurl also calls this while no data flows, roughly once a second, so a cancel takes effect
// during a silent wait. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (exchange.reading->cancelled && exchange.reading->cancelled()) {
        exchange.cancelled = true;
        return 1;
    }
    return 0;
}

}  // namespace

struct EsclClient::Handle {
    CURL* easy = nullptr;
    Slist resolve;
    // The destructor body runs before the members are destroyed, so the easy handle is gone before
    // the resolve list it points to is freed.
    ~Handle() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }
};

const std::optional<std::string>& tls_unavailable_reason() {
    // The static's initialiser runs once even when several threads arrive together, and it also
    // performs libcurl's global start-up.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            return curl_easy_strerror(code);
        }
        const auto* info = curl_version_info(CURLVERSION_NOW);
        if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
            return std::string("the HTTP library was built without TLS");
        }
        return std::nullopt;
    }();
    return reason;
}

// Names are compared without regard to ASCII case. When a header was sent more than once, the
// first one wins.
std::optional<std::string> Response::header(std::string_view name) const {
    const auto wanted = text_case::ascii_lower(name);
    for (const auto& [key, value] : headers) {
        if (text_case::ascii_lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

EsclClient::EsclClient(std::string base, ClientTimings timings, std::optional<AnnouncedHost> announced)
    : base_(std::move(base)),
      timings_(timings),
      announced_(std::move(announced)),
      handle_(std::make_unique<Handle>()) {
    (void)tls_unavailable_reason();
    // Must follow the global start-up above. A null handle is kept and reported by the first send,
    // as a constructor has no result to return.
    handle_->easy = curl_easy_init();
    if (announced_) {
        handle_->resolve = append(nullptr, resolve_entry(*announced_, url_port(base_)));
    }
}

EsclClient::~EsclClient() = default;
// The special members are defined here because Handle is an incomplete type in the header.
EsclClient::EsclClient(EsclClient&&) noexcept = default;
EsclClient& EsclClient::operator=(EsclClient&&) noexcept = default;

SendOutcome EsclClient::send(const HttpRequest& request, std::string_view context,
                             const BodyReading& reading) {
    const auto unreachable = [&](std::string_view why) {
        return Failed{ScanError::not_found(fmt::format("{} ({})", context, why))};
    };
    CURL* easy = handle_->easy;
    if (easy == nullptr) {
        return unreachable("the HTTP library could not start");
    }
    // Clears the options of the previous exchange, such as its POST body or time limit, but keeps
    // the live connection and the DNS cache. Whatever must hold for a request therefore has to be
    // set again below.
    curl_easy_reset(easy);
    Exchange exchange;
    exchange.easy = easy;
    exchange.reading = &reading;
    std::array<char, CURL_ERROR_SIZE> error_text{};

    Slist headers;
    if (request.xml_body) {
        headers = append(std::move(headers), "Content-Type: text/xml");
        // libcurl does not copy this text, so the request must stay unchanged until the transfer
        // is over.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.xml_body->c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.xml_body->size()));
    }
    // An empty "Expect:" removes the header libcurl may add by itself to a POST, which would make
    // it wait for a 100 Continue before sending the body.
    headers = append(std::move(headers), "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "GET" || request.method == "DELETE") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method == "GET" ? nullptr : "DELETE");
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent);
    // An empty proxy string also overrides proxy settings from the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timings_.connect.count()));
    if (request.overall) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.overall->count()));
    }
    // Silence for the read limit ends the exchange however long it has run.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts whole seconds and takes 0 as "no limit", hence rounding up and the floor of
    // 1: 1500 ms become 2 s, 0 ms become 1 s.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>((timings_.read.count() + 999) / 1000)));
    if (handle_->resolve) {
        curl_easy_setopt(easy, CURLOPT_RESOLVE, handle_->resolve.get());
        // Each link-local address is reached on the interface it was announced on; the library's one
        // scope for all addresses would send every address out of the first one's interface.
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_announced_socket);
        // Points into this client, whose address changes when it is moved; setting it on every
        // send keeps it valid.
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &*announced_);
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);

    const CURLcode code = curl_easy_perform(easy);
    const long status = exchange.status();
    const std::string why = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(code);
    // The header list and the error buffer are locals of this call, while the easy handle lives
    // on, so it must not keep pointers to them.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

    if (status >= 400 && (code == CURLE_OK || exchange.drained)) {
        return HttpStatus{static_cast<std::uint16_t>(status)};
    }
    // A cancel before any status line is a failure. Once a status below 400 has arrived, the
    // partial reply is returned with `cancelled` set instead.
    if (exchange.cancelled && status == 0) {
        return Failed{ScanError::cancelled()};
    }
    if (code != CURLE_OK && status == 0) {
        return unreachable(why);
    }
    // The body of an error answer broke off or was cancelled; the status alone is still the
    // result.
    if (status >= 400) {
        return HttpStatus{static_cast<std::uint16_t>(status)};
    }
    Response response;
    response.status = static_cast<std::uint16_t>(status);
    response.headers = std::move(exchange.headers);
    response.body = std::move(exchange.body);
    response.cancelled = exchange.cancelled;
    response.over_limit = exchange.over_limit;
    // A reply that broke off midway is still a Response: it keeps the bytes received, and
    // read_error says why it ended, preferring the reason recorded by on_data to libcurl's text.
    if (code != CURLE_OK && !exchange.cancelled) {
        response.read_error = exchange.stop_reason ? *exchange.stop_reason : why;
    }
    return response;
}

std::string join_url(std::string_view base, std::string_view path) {
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    return fmt::format("{}/{}", base, path);
}

namespace {

// "%" is left alone, so text that is already escaped is not escaped twice: "a b" becomes "a%20b",
// and "a%20b" stays as it is. Bytes above 0x7E are escaped singly, so "é" in UTF-8 becomes
// "%C3%A9".
std::string escape_url(std::string_view text, std::string_view also) {
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}' || also.find(c) != std::string_view::npos) {
            escaped += fmt::format("%{:02X}", byte);
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string escape_url_text(std::string_view text) {
    return escape_url(text, {});
}

std::string escape_url_path(std::string_view text) {
    return escape_url(text, "?#");
}

}  // namespace zorvi::scan::escl
