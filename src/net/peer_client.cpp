#include "net/peer_client.h"

#include <algorithm>
#include <mutex>

#include "base/base64.h"
#include "base/percent_encoding.h"
#include "base/url.h"
#include "net/curl_engine.h"
#include "net/http_header.h"
#include "net/redirect.h"

namespace zorvi::net {
namespace {

constexpr auto default_timeout = std::chrono::seconds(60);

HeaderList checked_default_headers(const HeaderList& configured) {
    HeaderList headers{{"Accept", "*/*"}};
    for (const auto& [name, value] : configured) {
        if (!is_field_name(name) || !is_field_value(value)) {
            continue;
        }
        std::erase_if(headers, [&](const auto& header) { return same_name(header.first, name); });
        headers.emplace_back(name, value);
    }
    return headers;
}

std::string joined_url(const std::optional<std::string>& base, const std::string& url) {
    if (!base || url.starts_with("http://") || url.starts_with("https://")) {
        return url;
    }
    std::string_view stem(*base);
    while (stem.ends_with('/')) {
        stem.remove_suffix(1);
    }
    if (url.empty()) {
        return std::string(stem);
    }
    return std::string(stem) + (url.starts_with('/') ? "" : "/") + url;
}

bool has_header(const HeaderList& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& header) { return same_name(header.first, name); });
}

// What goes onto the wire for one hop: credentials from the URL first, then the caller's headers, then the
// client's defaults that the caller did not set.
Transfer transfer_for(const PeerClient& client, const Hop& hop, std::chrono::nanoseconds limit) {
    Transfer transfer;
    transfer.method = hop.method;
    transfer.url = url_without_credentials(hop.url);
    if (!hop.url.username().empty() || !hop.url.password().empty()) {
        const std::string pair =
            percent_encoding::decode(hop.url.username()) + ":" + percent_encoding::decode(hop.url.password());
        transfer.headers.emplace_back("authorization", "Basic " + base64::encode(pair));
    }
    transfer.headers.insert(transfer.headers.end(), hop.headers.begin(), hop.headers.end());
    for (const auto& header : client.default_headers()) {
        if (!has_header(transfer.headers, header.first)) {
            transfer.headers.push_back(header);
        }
    }
    transfer.body = hop.body;
    transfer.proxy = proxy_for(client.proxy(), hop.url.scheme(), hop.url.hostname());
    transfer.inactivity_limit = limit;
    return transfer;
}

PeerResponse response_of(TransferAnswer answer) {
    PeerResponse response;
    response.status = answer.status;
    response.body = std::move(answer.body);
    std::stable_sort(answer.headers.begin(), answer.headers.end(),
                     [](const auto& a, const auto& b) { return lower_name(a.first) < lower_name(b.first); });
    for (const auto& [name, value] : answer.headers) {
        response.headers.insert_or_assign(lower_name(name), answer_value(value));
    }
    return response;
}

Result<Url, PeerError> request_url(const std::string& text) {
    auto url = Url::parse(text);
    if (!url) {
        return fail(PeerError(PeerOtherError{"builder error"}));
    }
    if ((url->scheme() != "http" && url->scheme() != "https") || url->hostname().empty()) {
        return fail(PeerError(PeerOtherError{"builder error for url (" + url->href() + ")"}));
    }
    return *url;
}

}  // namespace

PeerClient::Shared::~Shared() = default;

PeerClient build_peer_client(PeerConfig config) {
    auto shared = std::make_shared<PeerClient::Shared>();
    shared->default_headers = checked_default_headers(config.default_headers);
    shared->proxy = read_proxy_settings(config.environment);
    shared->engine = std::make_unique<CurlEngine>(EngineSettings{
        !config.accept_invalid_certs, std::move(config.trusted_certificates), config.max_body_bytes});
    PeerClient client;
    client.base_url_ = std::move(config.base_url);
    client.timeout_ = config.timeout.value_or(default_timeout);
    client.shared_ = std::move(shared);
    return client;
}

// The slots are never emptied, so the clients outlive every static that might still send at exit.
const PeerClient& secure_peer_client() {
    static const PeerClient* client = new PeerClient(build_peer_client(PeerConfig{}));
    return *client;
}

const PeerClient& insecure_peer_client() {
    static const PeerClient* client = [] {
        PeerConfig config;
        config.accept_invalid_certs = true;
        return new PeerClient(build_peer_client(std::move(config)));
    }();
    return *client;
}

PeerResult peer_request(const PeerClient& client, PeerRequest request, std::stop_token stop) {
    const auto limit = request.timeout && request.timeout->count() != 0 ? *request.timeout : client.timeout();
    auto url = request_url(joined_url(client.base_url(), request.url));
    if (!url) {
        return fail(url.error());
    }
    const bool headers_valid = std::ranges::all_of(request.headers, [](const auto& header) {
        return is_field_name(header.first) && is_field_value(header.second);
    });
    if (!headers_valid || !is_field_name(request.method)) {
        return fail(PeerError(PeerOtherError{"builder error"}));
    }
    if (request.body && !has_header(request.headers, "content-length")) {
        request.headers.emplace_back("content-length", std::to_string(request.body->size()));
    }
    Hop hop{request.method, std::move(*url), std::move(request.headers), std::move(request.body)};
    for (int followed = 0;; ++followed) {
        TransferOutcome outcome = client.engine().run(transfer_for(client, hop, limit), stop);
        if (std::holds_alternative<TransferCancelled>(outcome)) {
            return fail(PeerError(PeerOtherError{"request cancelled"}));
        }
        if (const auto* failure = std::get_if<TransferFailure>(&outcome)) {
            return fail(classify_transfer_failure(*failure, hop.url.href()));
        }
        PeerResponse response = response_of(std::get<TransferAnswer>(std::move(outcome)));
        if (request.follow_redirects) {
            if (auto next =
                    follow_redirect(hop, response.status, response_header(response.headers, "location"))) {
                if (followed == redirect_limit) {
                    return fail(PeerError(
                        PeerOtherError{"error following redirect for url (" + hop.url.href() + ")"}));
                }
                hop = std::move(*next);
                continue;
            }
        }
        if (response.status >= 200 && response.status <= 299) {
            return response;
        }
        return fail(PeerError(PeerStatusError{std::move(response)}));
    }
}

PeerTransport transport_over(PeerClient client) {
    return [client = std::move(client)](PeerRequest request, std::stop_token stop) {
        return peer_request(client, std::move(request), std::move(stop));
    };
}

}  // namespace zorvi::net
