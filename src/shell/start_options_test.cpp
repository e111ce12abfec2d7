/*
 * Checks how start_options turns command-line arguments, an environment snapshot and an optional
 * mode into web origins, a start URL, a pending click and early log lines. Each call hands over
 * all three inputs explicitly, so a case can be read on its own. The last test covers the user
 * agent text and the engine switches, which depend on the origins of a mode.
 */
#include "shell/start_options.h"

#include <gtest/gtest.h>

namespace zorvi::shell {
namespace {

using Args = std::vector<std::string>;

TEST(StartOptions, ModeComesFromTheFirstSourceThatNamesOne) {
    struct Case {
        Args arguments;
        const char* env_mode;
        std::optional<DesktopMode> file;
        DesktopMode expected;
    };
    // In the third row "Debug" has the wrong case and names no mode, so the variable's "test" wins
    // over the later debug; in the fourth no variable is set and the later debug does win. A blank
    // variable counts as naming nothing. The last row shows that even the first argument is looked
    // at, not skipped as a program name.
    const Case cases[] = {
        {{"zorvi"}, nullptr, std::nullopt, DesktopMode::production},
        {{"zorvi", "--mode", "debug"}, "test", std::nullopt, DesktopMode::debug},
        {{"zorvi", "--mode", "Debug", "--mode", "debug"}, "test", std::nullopt, DesktopMode::test},
        {{"zorvi", "--mode", "x", "--mode", "debug"}, nullptr, std::nullopt, DesktopMode::debug},
        {{"zorvi", "preProd"}, "   ", std::nullopt, DesktopMode::pre_prod},
        {{"zorvi"}, nullptr, DesktopMode::pre_prod, DesktopMode::pre_prod},
        {{"test"}, nullptr, std::nullopt, DesktopMode::test},
    };
    for (const auto& c : cases) {
        EnvSnapshot env;
        // A null entry has to leave the key absent, since a std::string cannot be assigned from a
        // null pointer.
        if (c.env_mode)
            env["ZORVI_DESKTOP_MODE"] = c.env_mode;
        EXPECT_EQ(start_options(c.arguments, env, c.file).origins.mode, c.expected) << c.arguments.back();
    }
}

TEST(StartOptions, ALinkCannotSteerTheStart) {
    // The host, the bare mode word, --beta and --mode test all follow the link, and the result
    // must still equal a plain production start.
    const Args arguments{"zorvi", "zorvi://open/x\"", "--host", "localhost:9999",
                         "debug", "--beta",           "--mode", "test"};
    const auto options = start_options(arguments, {}, std::nullopt);
    EXPECT_EQ(options.origins.mode, DesktopMode::production);
    EXPECT_EQ(options.origins.app_url, web_app_origins(DesktopMode::production, "").app_url);

    // "ZORVI:x" counts as a link despite its capitals and missing slashes. It goes, and so does
    // --host h, while the --mode preProd pair directly behind it stays.
    EXPECT_EQ(steering_arguments(Args{"zorvi", "ZORVI:x", "--mode", "preProd", "--host", "h"}),
              (Args{"zorvi", "--mode", "preProd"}));
    EXPECT_EQ(start_options(Args{"zorvi", "Zorvi://x", "--mode", "preProd"}, {}, std::nullopt).origins.mode,
              DesktopMode::pre_prod);
}

TEST(StartOptions, HostAndBeta) {
    const auto vm = start_options(Args{"zorvi", "vm-test", "10.0.0.5"}, {}, std::nullopt);
    EXPECT_EQ(vm.origins.app_url, "http://10.0.0.5:4201");
    // Without --host the bare address gets port 4201; with it, the port given there is used.
    const auto vm_host =
        start_options(Args{"zorvi", "vm-test", "10.0.0.5", "--host", "10.0.0.5:9000"}, {}, {});
    EXPECT_EQ(vm_host.origins.app_url, "http://10.0.0.5:9000");

    const auto refused = start_options(Args{"zorvi", "--host", "example.org"}, {}, std::nullopt);
    // ASSERT ends the test here when the log is empty, so the index below stays in range.
    ASSERT_EQ(refused.early_log.size(), 1u);
    EXPECT_TRUE(refused.early_log[0].starts_with("Ignoring --host example.org: only https://*."));

    // Giving the flag twice must add the "beta." prefix once.
    const auto beta = start_options(Args{"zorvi", "--beta", "--beta"}, {}, std::nullopt);
    EXPECT_TRUE(beta.origins.app_url.starts_with("https://beta.")) << beta.origins.app_url;
    EXPECT_FALSE(beta.origins.app_url.starts_with("https://beta.beta."));
}

TEST(StartOptions, DeepLinksGiveTheStartUrlOrWaitForThePage) {
    // The link's host part "a" is dropped; its path and query land on the test origin.
    const auto path = start_options(Args{"zorvi", "test", "zorvi://a/x/y?z=1"}, {}, std::nullopt);
    EXPECT_EQ(path.start_url, "http://localhost:4201/x/y?z=1");
    EXPECT_FALSE(path.pending_click);

    // Browsers read a backslash in an http URL as a slash, so "/\" could begin the name of another
    // host. Such a path is discarded and the plain app URL remains.
    const auto away = start_options(Args{"zorvi", "test", "zorvi://a/\\evil.example/"}, {}, std::nullopt);
    EXPECT_EQ(away.start_url, "http://localhost:4201");

    // This link does not change the start URL; it is kept whole as the pending click.
    const std::string message = "zorvi://mdt/messages?message=42";
    const auto click = start_options(Args{"zorvi", "test", message}, {}, std::nullopt);
    EXPECT_EQ(click.start_url, "http://localhost:4201");
    EXPECT_EQ(click.pending_click, message);
}

TEST(StartOptions, UserAgentAndEngineSwitches) {
    EXPECT_EQ(user_agent("0"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/0 "
              "Safari/537.36 Edg/0 Electron/39.0.0 Zorvi/2.0.9 ZorviDesktop/2.0.9 ZorviShell/native");
    // The test origins are plain http, which Chromium does not generally treat as secure, so they
    // are listed in a switch that production must not carry.
    const std::string test = browser_arguments(web_app_origins(DesktopMode::test, ""));
    EXPECT_TRUE(test.ends_with(
        " --unsafely-treat-insecure-origin-as-secure=http://localhost:4201,http://localhost:4401"))
        << test;
    const std::string production = browser_arguments(web_app_origins(DesktopMode::production, ""));
    EXPECT_EQ(production.find("unsafely"), std::string::npos);
    EXPECT_TRUE(production.starts_with("--disable-features=msWebOOUI,"));
}

}  // namespace
}  // namespace zorvi::shell
