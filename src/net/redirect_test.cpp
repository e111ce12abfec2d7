/*
 * Checks follow_redirect one step at a time, without a network. Each test builds a request with
 * the same three headers, applies a status and a location to it, and looks at the method, body,
 * URL or headers of the hop that comes back.
 */
#include "net/redirect.h"

#include <gtest/gtest.h>

#include "net/http_header.h"

namespace zorvi::net {
namespace {

// The URL must be valid, because the parse result is dereferenced unchecked. The content type is
// present even without a body, and the authorization header gives the credential tests something
// to lose.
Hop hop(std::string method, const std::string& url, bool with_body) {
    Hop h{std::move(method),
          *Url::parse(url),
          {{"Authorization", "secret"}, {"Content-Type", "application/json"}, {"X-Keep", "1"}},
          nullptr};
    if (with_body) {
        h.body = std::make_shared<const Bytes>(Bytes{'x'});
    }
    return h;
}

// Returns the first match and compares names with same_name, so "x-keep" finds "X-Keep".
std::optional<std::string> header(const Hop& h, std::string_view name) {
    for (const auto& [key, value] : h.headers) {
        if (same_name(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

TEST(Redirect, MethodAndBodyByStatus) {
    struct Case {
        const char* method;
        bool body;
        int status;
        std::optional<std::string> next_method;  // none: the answer is final
        bool next_body;
    };
    // No row expects a body in the next hop: either the switch to GET drops it, or the answer is
    // final because the body cannot be repeated. PUT shows the difference between statuses, since
    // 303 turns it into GET while 301 with a body ends the chain.
    const Case cases[] = {
        {"POST", true, 301, "GET", false},        {"POST", true, 302, "GET", false},
        {"PUT", true, 303, "GET", false},         {"HEAD", false, 303, "HEAD", false},
        {"GET", false, 301, "GET", false},        {"DELETE", false, 307, "DELETE", false},
        {"PUT", true, 301, std::nullopt, false},  {"POST", true, 307, std::nullopt, false},
        {"PUT", true, 308, std::nullopt, false},  {"GET", false, 200, std::nullopt, false},
        {"GET", false, 304, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto next = follow_redirect(hop(c.method, "https://a.example/x", c.body), c.status, "/y");
        ASSERT_EQ(next.has_value(), c.next_method.has_value()) << c.method << " " << c.status;
        if (next) {
            EXPECT_EQ(next->method, *c.next_method) << c.status;
            EXPECT_EQ(next->body != nullptr, c.next_body) << c.status;
            EXPECT_EQ(next->url.href(), "https://a.example/y");
        }
    }
}

// The authority is unchanged here, so only the body headers may disappear and the authorization
// header must survive.
TEST(Redirect, GetConversionDropsBodyHeaders) {
    const auto next = follow_redirect(hop("POST", "https://a.example/x", true), 303, "/y");
    ASSERT_TRUE(next);
    EXPECT_FALSE(header(*next, "content-type"));
    EXPECT_EQ(header(*next, "x-keep"), "1");
    EXPECT_EQ(header(*next, "authorization"), "secret");
}

TEST(Redirect, CredentialsStayOnTheSameHostAndPortOnly) {
    struct Case {
        const char* location;
        bool keeps;
    };
    // The four targets change nothing, the host, the port and the scheme in turn; a difference in
    // any one of them is enough to lose the header.
    for (const Case c : {Case{"https://a.example/z", true}, Case{"https://b.example/z", false},
                         Case{"https://a.example:8443/z", false}, Case{"http://a.example/z", false}}) {
        const auto next = follow_redirect(hop("GET", "https://a.example/x", false), 302, c.location);
        ASSERT_TRUE(next) << c.location;
        EXPECT_EQ(header(*next, "authorization").has_value(), c.keeps) << c.location;
    }
}

// The first half starts from http, so a referer is sent, with the query kept but "u:p@" and
// "#frag" gone. The second half steps down from https and expects none at all.
TEST(Redirect, RefererHasNoCredentialsOrFragmentAndIsLeftOutFromHttpsToHttp) {
    auto next = follow_redirect(hop("GET", "http://u:p@a.example/x?q=1#frag", false), 302, "/y");
    ASSERT_TRUE(next);
    EXPECT_EQ(header(*next, "referer"), "http://a.example/x?q=1");
    next = follow_redirect(hop("GET", "https://a.example/x", false), 302, "http://a.example/y");
    ASSERT_TRUE(next);
    EXPECT_FALSE(header(*next, "referer"));
}

TEST(Redirect, UnusableLocationMakesTheAnswerFinal) {
    // In turn: no header, an empty one, a scheme that is not http or https, and a text that does
    // not parse as a URL.
    for (const std::optional<std::string_view> location :
         {std::optional<std::string_view>(), std::optional<std::string_view>(""),
          std::optional<std::string_view>("ftp://a.example/"),
          std::optional<std::string_view>("http://[bad")}) {
        EXPECT_FALSE(follow_redirect(hop("GET", "https://a.example/x", false), 302, location));
    }
}

}  // namespace
}  // namespace zorvi::net
