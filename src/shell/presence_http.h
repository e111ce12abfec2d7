// The HTTP of the presence endpoint, on which a page in an ordinary browser on this computer learns that
// the program runs and which version: reading one request head, choosing the answer with its CORS headers,
// and writing it. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::shell {

inline constexpr std::string_view presence_path = "/zorvi-desktop/presence";
// A head longer than this is no browser's: the connection is closed without an answer.
inline constexpr std::size_t presence_head_limit = 65'536;

struct PresenceRequest {
    std::string method;
    std::string path;
    std::optional<std::string> origin;  // the last Origin line
    bool private_network = false;       // the last access-control-request-private-network line said true
};

// Reads the head once it has arrived whole (up to its blank line). None when it is malformed: a line that
// is not UTF-8, or a request line with fewer than two tokens.
[[nodiscard]] std::optional<PresenceRequest> parse_presence_head(std::string_view head);

// Where the blank line that ends a head lies in what has arrived: the length of the head, or none while it
// is still incomplete.
[[nodiscard]] std::optional<std::size_t> presence_head_end(std::string_view received);

struct PresenceResponse {
    std::uint16_t status = 404;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// 404 for any other path, 403 without an allowed origin, 200 for GET, 204 for OPTIONS, 405 otherwise.
[[nodiscard]] PresenceResponse presence_response(const PresenceRequest& request,
                                                 const std::vector<std::string>& allowed_origins,
                                                 std::string_view version);

// "HTTP/1.1 <status> <reason>", Connection: close, Content-Length, the extra headers, a blank line, body.
[[nodiscard]] std::string write_presence_response(
    std::uint16_t status, std::string_view reason,
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body);

}  // namespace zorvi::shell
