/*
 * Checks the mode names, the origin table, the two adjustments of the application URL, the host
 * tests and the mode file. Expected hosts are built from settings::web_domain and from the
 * production origins, so the cases do not spell out the real domain. The mode-file test writes to
 * the test temp folder; the others work on values in memory.
 */
#include "shell/web_origins.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/settings.h"

namespace zorvi::shell {
namespace {

TEST(DesktopMode, NamesAreExact) {
    // Case, blanks and the missing hyphen each matter here; read_mode_file trims before it calls
    // the parser, the parser itself does not.
    for (const char* text : {"Production", " test", "vmtest", "test ", ""}) {
        EXPECT_FALSE(integrations::parse_desktop_mode(text)) << text;
    }
    EXPECT_EQ(integrations::parse_desktop_mode("vm-test"), DesktopMode::vm_test);
    EXPECT_EQ(integrations::parse_desktop_mode("preProd"), DesktopMode::pre_prod);
}

TEST(WebAppOrigins, FollowTheMode) {
    EXPECT_EQ(web_app_origins(DesktopMode::test, "").app_url, "http://localhost:4201");
    EXPECT_EQ(web_app_origins(DesktopMode::vm_test, "10.1.2.3").app_url, "http://10.1.2.3:4201");
    EXPECT_EQ(web_app_origins(DesktopMode::vm_test, "10.1.2.3:8080").app_url, "http://10.1.2.3:8080");
    EXPECT_FALSE(url_origin(web_app_origins(DesktopMode::vm_test, "").app_url));

    const auto production = web_app_origins(DesktopMode::production, "");
    const auto preprod = web_app_origins(DesktopMode::pre_prod, "");
    for (const auto* origins : {&production, &preprod}) {
        for (const auto& origin : {origins->app_url, origins->ext_origin, origins->toolbar_origin}) {
            EXPECT_TRUE(origin.starts_with("https://")) << origin;
            // Each configured value must already be in serialised form, because permission checks
            // compare origins as exact text. A trailing slash or an explicit :443 would fail here.
            EXPECT_EQ(url_origin(origin), origin);
            EXPECT_TRUE(is_own_domain_host(origin.substr(8))) << origin;
        }
        EXPECT_TRUE(origins->toolbar_origin.starts_with("https://beta."));
    }
    // Three origins shrink to two because the toolbar origin repeats the extension origin;
    // production keeps all three.
    EXPECT_EQ(allowed_origins(web_app_origins(DesktopMode::test, "")),
              (std::vector<std::string>{"http://localhost:4201", "http://localhost:4401"}));
    EXPECT_EQ(allowed_origins(production).size(), 3u);
}

TEST(WebAppOrigins, HostOverrideAcceptsOwnAndLocalHostsOnly) {
    const std::string domain(settings::web_domain);
    const std::string original = web_app_origins(DesktopMode::production, "").app_url;
    // Each row pairs a "--host" value with the application URL expected afterwards. Rows that
    // expect the original URL are refusals, among them an own-domain host over plain http and a
    // name that only ends like the domain.
    const std::pair<std::string, std::string> cases[] = {
        {"localhost:4300", "http://localhost:4300"},
        {"192.168.1.2:4300/app/", "http://192.168.1.2:4300"},
        {"192.168.1.2/app", "https://192.168.1.2"},
        {"  https://x." + domain + ":8443/path?q#f//  ", "https://x." + domain + ":8443"},
        {"staging." + domain, "https://staging." + domain},
        {"[::1]:9000", "http://[::1]:9000"},
        {"example.org", original},
        {"http://staging." + domain, original},
        {"file:///etc", original},
        {"https://evil" + domain, original},
        {"", original},
    };
    for (const auto& [value, expected] : cases) {
        auto origins = web_app_origins(DesktopMode::production, "");
        const auto applied = apply_host_override(origins, value);
        EXPECT_EQ(origins.app_url, expected) << value;
        // Success can be read off the URL because no accepted row expects the original one.
        EXPECT_EQ(applied.has_value(), expected != original) << value;
        if (!applied) {
            std::string message = "Ignoring --host " + value;
            message += ": only https://*.";
            message += domain;
            message += ", localhost or an IP address";
            EXPECT_EQ(applied.error(), message);
        }
    }
}

TEST(WebAppOrigins, BetaPrefixOnlyOnTheOwnDomainAndOnce) {
    auto origins = web_app_origins(DesktopMode::production, "");
    const std::string host = origins.app_url.substr(8);
    apply_beta_prefix(origins);
    EXPECT_EQ(origins.app_url, "https://beta." + host);
    // The second call must leave the single prefix in place.
    apply_beta_prefix(origins);
    EXPECT_EQ(origins.app_url, "https://beta." + host);

    auto local = web_app_origins(DesktopMode::test, "");
    apply_beta_prefix(local);
    EXPECT_EQ(local.app_url, "http://localhost:4201");
}

TEST(WebAppOrigins, HostTests) {
    // Public addresses count as local too: the test is about the form of the host, not about which
    // network it is on.
    for (const char* host : {"localhost", "127.0.0.1", "[::1]", "::1", "8.8.8.8", "[[fe80::1]]"}) {
        EXPECT_TRUE(is_local_host(host)) << host;
    }
    // "1", "127.1" and "0x7f.0.0.1" can be read as IPv4 shorthand, but their text differs from the
    // dotted-decimal form. "LOCALHOST" fails because the comparison is byte by byte.
    for (const char* host : {"LOCALHOST", "localhost.", "example.org", "", "1", "127.1", "0x7f.0.0.1"}) {
        EXPECT_FALSE(is_local_host(host)) << host;
    }
    const std::string domain(settings::web_domain);
    EXPECT_TRUE(is_own_domain_host(domain));
    EXPECT_TRUE(is_own_domain_host("a.b." + domain));
    EXPECT_FALSE(is_own_domain_host("evil" + domain));
    EXPECT_EQ(url_origin("https://a.example:443/x?y"), "https://a.example");
    EXPECT_EQ(url_origin("http://a.example:8080/"), "http://a.example:8080");
    EXPECT_FALSE(url_origin("data:text/plain,x"));
    EXPECT_EQ(window_title(DesktopMode::production), "Zorvi");
    EXPECT_EQ(window_title(DesktopMode::debug), "Zorvi [debug]");
}

TEST(ModeFile, OnlyReleaseModesAreTaken) {
    const auto folder = std::filesystem::path(testing::TempDir()) / "mode-file";
    std::filesystem::create_directories(folder);
    // The rows cover a padded name, a plain one, a mode that is not a release mode, JSON that is
    // not an object, a missing key and text cut off in the middle.
    const std::pair<const char*, std::optional<DesktopMode>> cases[] = {
        {R"({"mode":" preProd "})", DesktopMode::pre_prod},
        {R"({"mode":"production"})", DesktopMode::production},
        {R"({"mode":"debug"})", std::nullopt},
        {R"("production")", std::nullopt},
        {R"({"other":"production"})", std::nullopt},
        {R"({"mode":`)", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // The temporary stream replaces the previous row's text and closes at the end of the
        // statement, so the read below sees the complete file.
        std::ofstream(folder / "zorvi-desktop-mode.json") << text;
        EXPECT_EQ(read_mode_file(folder), expected) << text;
    }
    EXPECT_FALSE(read_mode_file(std::nullopt));
    EXPECT_FALSE(read_mode_file(folder / "missing"));
}

}  // namespace
}  // namespace zorvi::shell
