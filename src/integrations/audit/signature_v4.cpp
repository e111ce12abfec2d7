/*
 * Computes the Signature Version 4 authorization for a request and returns the headers to send
 * with it. sigv4_sign first settles the outgoing header list, then derives from it a sorted,
 * lower-case, normalised copy that is used only for signing. The canonical request built from that
 * copy, the path, the query and the payload hash is hashed into the string to sign, and a chain of
 * HMACs turns the secret into the key. The service repeats this work on what it receives, so a
 * change to one separator, sort or encoding here makes signatures stop matching.
 */
#include "integrations/audit/signature_v4.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/digest.h"
#include "base/text_case.h"
#include "base/unicode.h"
#include "js/text.h"
#include "js/time_value.h"

namespace zorvi::integrations::audit {
namespace {

// Written both as the first line of the string to sign and at the start of the authorization
// header.
constexpr std::string_view algorithm = "AWS4-HMAC-SHA256";

// Sent but never signed: a proxy or the transport may change them on the way.
constexpr std::array<std::string_view, 15> unsignable_headers{
    "authorization", "cache-control",     "connection", "expect",     "from",
    "keep-alive",    "max-forwards",      "pragma",     "referer",    "te",
    "trailer",       "transfer-encoding", "upgrade",    "user-agent", "x-amzn-trace-id"};

// Expects a lower-case name. These headers are dropped from the request altogether, unlike the
// unsignable ones, which are still sent.
bool is_replaced_by_signer(std::string_view lower) {
    return lower == "date" || lower == "x-amz-date" || lower == "authorization";
}

// Also expects a lower-case name. The two prefixes cover whole families, such as Proxy-Thing and
// Sec-Fetch.
bool is_unsignable(std::string_view lower) {
    return std::ranges::find(unsignable_headers, lower) != unsignable_headers.end() ||
           lower.starts_with("proxy-") || lower.starts_with("sec-");
}

// Differs from byte order above U+FFFF: U+1F600 starts with the unit D83D and sorts before U+FF5E,
// though its UTF-8 bytes sort after.
bool utf16_less(std::string_view a, std::string_view b) {
    const std::u16string ua = unicode::utf8_to_utf16(a);
    const std::u16string ub = unicode::utf8_to_utf16(b);
    return ua < ub;
}

// Only a view: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> hmac(std::span<const std::uint8_t> key, std::string_view message) {
    return hmac_sha256(key, message);
}

std::string sha256_hex(std::string_view bytes) {
    return hex_lower(digest_of(DigestKind::sha256, bytes));
}

// JavaScript white space runs inside the value become one blank; the ends are trimmed.
std::string normalised_value(std::string_view value) {
    // Trimming first means a blank can only stand between two kept characters: " \t a \t  b  "
    // becomes "a b".
    const std::string_view trimmed = js::trim(value);
    std::string out;
    bool in_space = false;
    std::size_t at = 0;
    while (at < trimmed.size()) {
        const std::size_t start = at;
        const char32_t c = unicode::next_code_point(trimmed, at);
        if (js::is_whitespace(c)) {
            in_space = true;
            continue;
        }
        // The blank is written only when the next visible character arrives, so a run of any
        // length gives one.
        if (in_space) {
            out += ' ';
            in_space = false;
        }
        out.append(trimmed.substr(start, at - start));
    }
    return out;
}

std::string encode_pairs(const TextPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // Works as a test for the first pair because each pair adds at least "=".
        if (!out.empty()) {
            out += '&';
        }
        out += encode_rfc3986(key) + "=" + encode_rfc3986(value);
    }
    return out;
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr std::string_view kept = "-_.~!'()*";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // char may be signed, and a negative value would index outside the hex table. The byte C3
        // gives 12 and 3, hence "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            kept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

// A second pass over the encoded text cannot damage it, since the escapes consist of "%", digits
// and the letters A to F, none of which is replaced here.
std::string encode_rfc3986(std::string_view text) {
    std::string out;
    for (const char c : percent_encode(text)) {
        switch (c) {
            case '!':
                out += "%21";
                break;
            case '\'':
                out += "%27";
                break;
            case '(':
                out += "%28";
                break;
            case ')':
                out += "%29";
                break;
            case '*':
                out += "%2A";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string canonical_uri(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        const auto piece = path.substr(at, end - at);
        // A ".." with nothing left to remove is ignored, so "/../a" becomes "/a".
        if (piece == "..") {
            if (!pieces.empty()) {
                pieces.pop_back();
            }
        } else if (!piece.empty() && piece != ".") {
            pieces.push_back(piece);
        }
        // Steps over the slash, or past the end after the last piece, which ends the loop.
        at = end + 1;
    }
    std::string joined = path.starts_with('/') ? "/" : "";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        joined += (i == 0 ? "" : "/") + std::string(pieces[i]);
    }
    // Without the check for pieces, the path "/" would become "//". For "/a/./b/../c/" the pieces
    // are a and c, and this restores the final slash to give "/a/c/".
    if (!pieces.empty() && path.ends_with('/')) {
        joined += '/';
    }
    std::string encoded = percent_encode(joined);
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // Turns encoded slashes back into separators. A literal "%2F" in the path was encoded to
        // "%252F" and does not match, so it stays distinct.
        if (encoded.compare(i, 3, "%2F") == 0) {
            out += '/';
            i += 2;
        } else {
            out += encoded[i];
        }
    }
    return out;
}

std::string canonical_query(const TextPairs& query) {
    // Sorts a copy by the raw keys before encoding; the stable sort leaves repeated keys in their
    // given order.
    TextPairs sorted = query;
    std::ranges::stable_sort(sorted,
                             [](const auto& a, const auto& b) { return utf16_less(a.first, b.first); });
    return encode_pairs(sorted);
}

std::string url_query_string(const TextPairs& query) {
    return encode_pairs(query);
}

std::optional<TextPairs> sigv4_sign(const SigV4Request& request, const AwsCredentials& credentials,
                                    std::string_view region, std::string_view service, double time_ms) {
    const auto iso = js::to_iso_string(time_ms);
    if (!iso) {
        return std::nullopt;
    }
    // Cuts the five characters of ".123Z" and then the separators: 2024-05-06T12:53:20.123Z
    // becomes 20240506T125320Z, and its first eight characters are the date stamp.
    std::string amz_date = iso->substr(0, iso->size() - 5) + "Z";
    std::erase_if(amz_date, [](char c) { return c == '-' || c == ':'; });
    const std::string date_stamp = amz_date.substr(0, 8);
    // The scope appears in the string to sign and in the authorization header, and its four parts
    // are also the inputs of the key chain below, in the same order.
    const std::string scope =
        date_stamp + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";

    TextPairs out;
    for (const auto& header : request.headers) {
        if (!is_replaced_by_signer(text_case::to_lower(header.first))) {
            out.push_back(header);
        }
    }
    // The date, token and hash headers must be in the list before the signing copy is made, or
    // they would be sent unsigned.
    out.emplace_back("x-amz-date", amz_date);
    if (credentials.session_token) {
        out.emplace_back("x-amz-security-token", *credentials.session_token);
    }
    std::string payload_hash;
    const auto given_hash = std::ranges::find_if(
        out, [](const auto& header) { return text_case::to_lower(header.first) == "x-amz-content-sha256"; });
    // A hash the caller supplied is used as it stands, without hashing the body, so a text such as
    // UNSIGNED-PAYLOAD goes straight into the canonical request.
    if (given_hash != out.end()) {
        payload_hash = given_hash->second;
    } else {
        payload_hash = sha256_hex(request.body);
        out.emplace_back("x-amz-content-sha256", payload_hash);
    }

    // Sorted by the names as written, where upper case comes before lower. This fixes which of two
    // spellings is handled last; `out` keeps its own order for sending.
    TextPairs by_name = out;
    std::ranges::stable_sort(by_name,
                             [](const auto& a, const auto& b) { return utf16_less(a.first, b.first); });
    TextPairs canonical;
    for (const auto& [name, value] : by_name) {
        std::string lower = text_case::to_lower(name);
        if (is_unsignable(lower)) {
            continue;
        }
        std::string normalised = normalised_value(value);
        const auto existing =
            std::ranges::find_if(canonical, [&](const auto& entry) { return entry.first == lower; });
        if (existing != canonical.end()) {
            // The last value wins, instead of the values being joined: of X-Mixed and x-mixed the
            // latter is signed, and of two equal names the later one.
            existing->second = std::move(normalised);
        } else {
            canonical.emplace_back(std::move(lower), std::move(normalised));
        }
    }
    // Lower-casing can change the order, so a second sort is needed: "X-Space" precedes
    // "x-amz-date" as written but follows it in lower case.
    std::ranges::stable_sort(canonical,
                             [](const auto& a, const auto& b) { return utf16_less(a.first, b.first); });
    std::string signed_headers;
    std::string header_block;
    for (const auto& [name, value] : canonical) {
        signed_headers += signed_headers.empty() ? "" : ";";
        signed_headers += name;
        header_block += header_block.empty() ? "" : "\n";
        header_block += name;
        header_block += ':';
        header_block += value;
    }

    // The header block has no final line break, so of the two after it the first ends the last
    // header and the second leaves the blank line before the signed names.
    const std::string canonical_request = request.method + "\n" + canonical_uri(request.path) + "\n" +
                                          canonical_query(request.query) + "\n" + header_block + "\n\n" +
                                          signed_headers + "\n" + payload_hash;
    const std::string string_to_sign =
        std::string(algorithm) + "\n" + amz_date + "\n" + scope + "\n" + sha256_hex(canonical_request);

    const std::string secret = "AWS4" + credentials.secret_access_key;
    // Each HMAC result is the key of the next: date, region, service, then the fixed ending. The
    // key is therefore good only for one day, region and service.
    auto key = hmac(bytes_of(secret), date_stamp);
    for (const std::string_view part : {region, service, std::string_view("aws4_request")}) {
        key = hmac(key, part);
    }
    const std::string signature = hex_lower(hmac(key, string_to_sign));
    // Added last because it depends on the finished signature, and it is not part of what was
    // signed.
    out.emplace_back("authorization", std::string(algorithm) + " Credential=" + credentials.access_key_id +
                                          "/" + scope + ", SignedHeaders=" + signed_headers +
                                          ", Signature=" + signature);
    return out;
}

}  // namespace zorvi::integrations::audit
