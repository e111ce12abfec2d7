// Signs a request for an AWS service with Signature Version 4 in its header form ("AWS4-HMAC-SHA256"),
// from temporary credentials the caller passes in. Pure functions that keep nothing; any thread.
//
// Wherever texts are sorted they are compared by UTF-16 code units, a proper prefix first, stably, as the
// page's JavaScript sorts them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::integrations::audit {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

struct SigV4Request {
    std::string method;
    std::string path;   // not percent-encoded
    TextPairs query;    // not percent-encoded
    TextPairs headers;  // names in any letter case; a name may repeat
    std::string body;
};

struct AwsCredentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::optional<std::string> session_token;
};

// The headers to send: the request's own less Date, X-Amz-Date and Authorization (any case), then
// x-amz-date, x-amz-security-token with a token, x-amz-content-sha256 unless the request carries one, and
// authorization. None when `time_ms` (epoch milliseconds) has no ISO text.
[[nodiscard]] std::optional<TextPairs> sigv4_sign(const SigV4Request& request,
                                                  const AwsCredentials& credentials, std::string_view region,
                                                  std::string_view service, double time_ms);

// Percent-encoding of the UTF-8 bytes with the character set of JavaScript's encodeURIComponent.
[[nodiscard]] std::string percent_encode(std::string_view text);
// `percent_encode` that also encodes ! ' ( ) *, leaving only RFC 3986's unreserved characters.
[[nodiscard]] std::string encode_rfc3986(std::string_view text);

// The path with its empty and dot segments resolved, then percent-encoded except for "/".
[[nodiscard]] std::string canonical_uri(std::string_view path);
// The pairs sorted by raw key and encoded by `encode_rfc3986`, joined with "&".
[[nodiscard]] std::string canonical_query(const TextPairs& query);
// The pairs in their order, encoded by `encode_rfc3986`, joined with "&": the query of the request URL.
[[nodiscard]] std::string url_query_string(const TextPairs& query);

}  // namespace zorvi::integrations::audit
