/*
 * Checks proxy selection against made-up environments instead of the process's own. Each test
 * builds a lookup from a map, passes it to read_proxy_settings and checks the settings or what
 * proxy_for answers with them.
 */
#include "net/proxy_choice.h"

#include <map>

#include <gtest/gtest.h>

namespace zorvi::net {
namespace {

// The lambda owns the map, so the lookup stays usable after this call returns. A missing name
// gives none, while a name mapped to an empty string would still be found.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

// https_proxy is read because HTTPS_PROXY is missing, and it gains the scheme it lacks.
TEST(ProxyChoice, SchemeVariablesFallBackToAllProxy) {
    const auto settings =
        read_proxy_settings(environment({{"ALL_PROXY", "http://all:1"}, {"https_proxy", "https-proxy:2"}}));
    EXPECT_EQ(settings.http, "http://all:1");
    EXPECT_EQ(settings.https, "http://https-proxy:2");
}

// An ftp proxy is refused, which sends https on to ALL_PROXY.
TEST(ProxyChoice, UpperCaseWinsAndUnusableValuesFallBack) {
    const auto settings = read_proxy_settings(environment({{"HTTP_PROXY", "http://upper:1"},
                                                           {"http_proxy", "http://lower:1"},
                                                           {"HTTPS_PROXY", "ftp://x:1"},
                                                           {"ALL_PROXY", "http://all:3"}}));
    EXPECT_EQ(settings.http, "http://upper:1");
    EXPECT_EQ(settings.https, "http://all:3");
}

TEST(ProxyChoice, RequestMethodDisablesEveryProxy) {
    const auto settings = read_proxy_settings(
        environment({{"REQUEST_METHOD", "GET"}, {"HTTPS_PROXY", "http://p:1"}, {"ALL_PROXY", "http://p:2"}}));
    EXPECT_FALSE(settings.http);
    EXPECT_FALSE(settings.https);
    EXPECT_EQ(proxy_for(settings, "https", "example.org"), std::nullopt);
}

TEST(ProxyChoice, NoProxyEntries) {
    const auto settings = read_proxy_settings(environment(
        {{"HTTPS_PROXY", "http://p:1"},
         {"NO_PROXY",
          " Exact.Example , .suffix.example,*.star.example,10.0.0.0/8, 192.168.1.7,::1, fd00::/16,,"}}));
    struct Case {
        const char* host;
        bool direct;
    };
    const Case cases[] = {
        {"exact.example", true},     {"EXACT.example", true},  {"a.exact.example", true},
        {"notexact.example", false}, {"suffix.example", true}, {"deep.a.suffix.example", true},
        {"a.star.example", true},    {"10.200.3.4", true},     {"11.0.0.1", false},
        {"192.168.1.7", true},       {"192.168.1.8", false},   {"[::1]", true},
        {"[fd00:1::2]", true},       {"[fe80::1]", false},     {"other.example", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proxy_for(settings, "https", c.host) == std::nullopt, c.direct) << c.host;
    }
}

// The list comes from the lower-case no_proxy here, so the second name of first_set is exercised
// as well.
TEST(ProxyChoice, StarSendsEverythingDirect) {
    const auto settings = read_proxy_settings(environment({{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "*"}}));
    EXPECT_EQ(proxy_for(settings, "http", "anything.example"), std::nullopt);
}

}  // namespace
}  // namespace zorvi::net
