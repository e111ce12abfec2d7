#include "net/peer.h"

#include "net/http_header.h"

namespace zorvi::net {

PeerRequest new_peer_request(std::string_view method, std::string_view url) {
    PeerRequest request;
    request.method = std::string(method);
    request.url = std::string(url);
    return request;
}

PeerRequest request_header(PeerRequest request, std::string_view name, std::string_view value) {
    request.headers.emplace_back(std::string(name), std::string(value));
    return request;
}

PeerRequest request_header_owned(PeerRequest request, std::string_view name, std::string value) {
    request.headers.emplace_back(std::string(name), std::move(value));
    return request;
}

std::optional<std::string_view> response_header(const std::map<std::string, std::string>& headers,
                                                std::string_view name) {
    const auto found = headers.find(lower_name(name));
    if (found == headers.end()) {
        return std::nullopt;
    }
    return std::string_view(found->second);
}

}  // namespace zorvi::net
