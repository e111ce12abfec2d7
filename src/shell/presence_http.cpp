/*
 * Reads and answers the small HTTP request by which a page on an allowed origin learns that the
 * program is running and in which version. Nothing here touches a socket: presence_head_end finds
 * where the request head ends in the received bytes, parse_presence_head reads the method, path
 * and the headers that matter, presence_response chooses the answer, and write_presence_response
 * turns its parts into text. The functions share no state.
 */
#include "shell/presence_http.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.h"

namespace zorvi::shell {
namespace {

// Covers the Unicode White_Space characters, so a line's carriage return and line feed are cut
// away along with its spaces.
bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::vector<std::string> split_on_white_space(std::string_view line) {
    std::vector<std::string> tokens;
    std::string token;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t start = at;
        // next_code_point moves at past the character it reads, so start to at spans exactly its
        // bytes and the loop advances.
        if (is_unicode_white_space(unicode::next_code_point(line, at))) {
            if (!token.empty())
                tokens.push_back(std::move(token));
            token.clear();
        } else {
            token.append(line.substr(start, at - start));
        }
    }
    if (!token.empty())
        tokens.push_back(std::move(token));
    return tokens;
}

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        std::size_t at = 0;
        if (!is_unicode_white_space(unicode::next_code_point(text, at)))
            break;
        text.remove_prefix(at);
    }
    while (!text.empty()) {
        // Step back over one UTF-8 sequence.
        std::size_t start = text.size() - 1;
        // Bytes of the form 10xxxxxx continue a sequence; stepping back over them finds its first
        // byte, so U+3000, three bytes long, is removed whole.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t at = start;
        if (!is_unicode_white_space(unicode::next_code_point(text, at)))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// Folds only A to Z, whatever the locale, which is enough for the ASCII header names and "true"
// compared here.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

}  // namespace

// Gives the offset just past the blank line that ends the head, or none while that line has not
// arrived. A blank first line does not count as the end. For "GET / HTTP/1.1" and two CR LF pairs,
// the line feeds are at 15 and 17, so the result is 18.
std::optional<std::size_t> presence_head_end(std::string_view received) {
    std::size_t line_start = 0;
    bool first = true;
    for (std::size_t at = 0; at < received.size(); ++at) {
        if (received[at] != '\n')
            continue;
        if (!first && trim(received.substr(line_start, at - line_start)).empty())
            return at + 1;
        first = false;
        line_start = at + 1;
    }
    return std::nullopt;
}

std::optional<PresenceRequest> parse_presence_head(std::string_view head) {
    PresenceRequest request;
    bool first = true;
    while (!head.empty()) {
        const auto end = head.find('\n');
        // The line keeps its line feed, so even a blank one shortens head and the loop makes
        // progress; a last line without one is taken whole.
        const std::string_view line = head.substr(0, end == std::string_view::npos ? head.size() : end + 1);
        head.remove_prefix(line.size());
        if (!unicode::is_valid_utf8(line))
            return std::nullopt;
        if (first) {
            const auto tokens = split_on_white_space(line);
            // Method and path are required; a third token, the protocol version, is not looked at.
            if (tokens.size() < 2)
                return std::nullopt;
            request.method = tokens[0];
            request.path = tokens[1];
            first = false;
            continue;
        }
        const std::string_view trimmed = trim(line);
        if (trimmed.empty())
            break;
        const auto colon = trimmed.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = trimmed.substr(0, colon);
        const std::string_view value = trim(trimmed.substr(colon + 1));
        // When a header is repeated, the last one counts.
        if (equals_ignoring_ascii_case(name, "origin"))
            request.origin = std::string(value);
        if (equals_ignoring_ascii_case(name, "access-control-request-private-network")) {
            request.private_network = equals_ignoring_ascii_case(value, "true");
        }
    }
    // Still set only for an empty head.
    if (first)
        return std::nullopt;
    return request;
}

// Path, origin and method are tested in that order, giving 404, 403 or 405. These refusals carry
// no Access-Control headers, so a browser keeps the answer from a cross-origin page.
PresenceResponse presence_response(const PresenceRequest& request,
                                   const std::vector<std::string>& allowed_origins,
                                   std::string_view version) {
    const std::string_view path = std::string_view(request.path).substr(0, request.path.find('?'));
    if (path != presence_path)
        return {404, "Not Found", {}, {}};
    const bool allowed = request.origin && std::find(allowed_origins.begin(), allowed_origins.end(),
                                                     *request.origin) != allowed_origins.end();
    if (!allowed)
        return {403, "Forbidden", {}, {}};
    PresenceResponse response;
    // The answer names the one asking origin, so Vary tells caches not to reuse it for another.
    response.headers = {{"Access-Control-Allow-Origin", *request.origin}, {"Vary", "Origin"}};
    if (request.method == "GET") {
        response.status = 200;
        response.reason = "OK";
        response.headers.emplace_back("Content-Type", "application/json");
        response.headers.emplace_back("Cache-Control", "no-store");
        response.body = fmt::format(R"({{"app":"zorvi-desktop","version":"{}"}})", version);
    } else if (request.method == "OPTIONS") {
        // Answers the preflight a browser sends before some cross-origin requests; the browser may
        // reuse this answer for 600 seconds.
        response.status = 204;
        response.reason = "No Content";
        response.headers.emplace_back("Access-Control-Allow-Methods", "GET");
        response.headers.emplace_back("Access-Control-Max-Age", "600");
        if (request.private_network)
            response.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    } else {
        return {405, "Method Not Allowed", {}, {}};
    }
    return response;
}

std::string write_presence_response(std::uint16_t status, std::string_view reason,
                                    const std::vector<std::pair<std::string, std::string>>& headers,
                                    std::string_view body) {
    // Content-Length counts the body's bytes and is 0 for an empty body.
    std::string out = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Length: {}\r\n", status,
                                  reason, body.size());
    for (const auto& [name, value] : headers)
        out += fmt::format("{}: {}\r\n", name, value);
    out += "\r\n";
    out += body;
    return out;
}

}  // namespace zorvi::shell
