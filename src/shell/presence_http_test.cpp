/*
 * Checks the pure presence functions on literal heads, with no socket. The helper chains parsing
 * and routing as the server does, so a table row covers both steps, and one test passes the result
 * on to the writer to compare whole answers byte for byte. The last test covers finding the end of
 * a head and the heads that must be refused.
 */
#include "shell/presence_http.h"

#include <gtest/gtest.h>

namespace zorvi::shell {
namespace {

const std::vector<std::string> allowed{"http://localhost:4201", "http://localhost:4401"};

// A head that does not parse marks the test as failed and yields the default response, status 404
// without headers, so the empty optional is never dereferenced.
PresenceResponse answer(std::string_view head) {
    const auto request = parse_presence_head(head);
    EXPECT_TRUE(request) << head;
    return request ? presence_response(*request, allowed, "2.0.9") : PresenceResponse{};
}

TEST(Presence, RoutesByPathOriginAndMethod) {
    struct Case {
        const char* head;
        std::uint16_t status;
        // Counts the CORS and content headers only; the writer adds Connection and Content-Length
        // itself. An allowed GET has 4, and an OPTIONS that asks for private network access has 5.
        std::size_t headers;
    };
    // The path is judged before the origin: /other without an Origin is 404, not 403. Header names
    // match in any case, but a space before the colon spoils the name, and the origin's value must
    // match exactly. Of two Origin lines the last decides. Methods are case-sensitive, so "get" is
    // 405.
    const Case cases[] = {
        {"GET /zorvi-desktop/presence?x=1 HTTP/1.1\r\nOrigin: http://localhost:4201\r\n\r\n", 200, 4},
        {"GET /zorvi-desktop/presence HTTP/1.1\r\nHost: a\r\n\r\n", 403, 0},
        {"GET /other HTTP/1.1\r\nOrigin: http://localhost:4201\r\n\r\n", 404, 0},
        {"GET /other HTTP/1.1\r\n\r\n", 404, 0},
        {"OPTIONS /zorvi-desktop/presence HTTP/1.1\r\nOrigin: http://localhost:4401\r\n"
         "Access-Control-Request-Private-Network: TRUE\r\n\r\n",
         204, 5},
        {"OPTIONS /zorvi-desktop/presence HTTP/1.1\r\nOrigin: http://localhost:4401\r\n\r\n", 204, 4},
        {"get /zorvi-desktop/presence HTTP/1.1\r\nOrigin: http://localhost:4201\r\n\r\n", 405, 0},
        {"GET /zorvi-desktop/presence HTTP/1.1\r\nORIGIN: http://localhost:4201\r\n\r\n", 200, 4},
        {"GET /zorvi-desktop/presence HTTP/1.1\r\nOrigin : http://localhost:4201\r\n\r\n", 403, 0},
        {"GET /zorvi-desktop/presence HTTP/1.1\r\nOrigin: http://localhost:4201\r\nOrigin: "
         "https://x.example\r\n\r\n",
         403, 0},
        {"GET /zorvi-desktop/presence HTTP/1.1\r\nOrigin: HTTP://LOCALHOST:4201\r\n\r\n", 403, 0},
        {"GET   /zorvi-desktop/presence\r\norigin:http://localhost:4201  \r\n\r\n", 200, 4},
    };
    for (const auto& c : cases) {
        const auto response = answer(c.head);
        EXPECT_EQ(response.status, c.status) << c.head;
        EXPECT_EQ(response.headers.size(), c.headers) << c.head;
    }
}

TEST(Presence, WritesTheWholeAnswer) {
    const auto ok = answer("GET /zorvi-desktop/presence HTTP/1.1\r\nOrigin: http://localhost:4201\r\n\r\n");
    EXPECT_EQ(write_presence_response(ok.status, ok.reason, ok.headers, ok.body),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 41\r\n"
              "Access-Control-Allow-Origin: http://localhost:4201\r\nVary: Origin\r\n"
              "Content-Type: application/json\r\nCache-Control: no-store\r\n\r\n"
              "{\"app\":\"zorvi-desktop\",\"version\":\"2.0.9\"}");
    const auto preflight = answer(
        "OPTIONS /zorvi-desktop/presence HTTP/1.1\r\nOrigin: http://localhost:4201\r\n"
        "access-control-request-private-network: true\r\n\r\n");
    EXPECT_EQ(preflight.headers.back(),
              (std::pair<std::string, std::string>{"Access-Control-Allow-Private-Network", "true"}));
    EXPECT_EQ(write_presence_response(404, "Not Found", {}, ""),
              "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

TEST(Presence, HeadsAreCompleteOnlyAtTheirBlankLine) {
    EXPECT_FALSE(presence_head_end("GET / HTTP/1.1\r\nOrigin: x\r\n"));
    // The length includes the blank line but not the body: 14 + 2 for the request line, 9 + 2 for
    // Origin and 2 for the blank line make 29. Bare line feeds count too: 14 + 2 = 16.
    EXPECT_EQ(presence_head_end("GET / HTTP/1.1\r\nOrigin: x\r\n\r\nbody"), 29u);
    EXPECT_EQ(presence_head_end("GET / HTTP/1.1\n\n"), 16u);
    EXPECT_FALSE(parse_presence_head("GET\r\n\r\n"));
    EXPECT_FALSE(parse_presence_head("GET /zorvi-desktop/presence\r\nOrigin: \xFF\r\n\r\n"));
}

}  // namespace
}  // namespace zorvi::shell
