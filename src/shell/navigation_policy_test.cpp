/*
 * Pins the navigation rules down with tables of plain values, with no window involved. Top-level
 * and frame cases check the verdict for a move from one URL to another. Window cases check first
 * the class of a URL and then the action for each pairing of class and opener.
 */
#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

namespace zorvi::shell {
namespace {

constexpr auto allow = NavigationVerdict::allow;
constexpr auto outside = NavigationVerdict::cancel_and_open_outside;

TEST(NavigationPolicy, TopLevelNavigationsStayOnTheirOrigin) {
    struct Case {
        std::optional<std::string> recorded;
        std::optional<std::string> current;
        const char* target;
        NavigationVerdict expected;
    };
    // The first two rows start from a page without an origin, which leaves nothing. Port 4202
    // against 4201 already makes another origin, and mailto:, data: and unparsable targets have
    // none, so these go outside. In the last two rows a recorded origin admits just its own pages:
    // once the window shows ext.example, going back to localhost is cancelled.
    const Case cases[] = {
        {std::nullopt, "about:blank", "http://localhost:4201/", allow},
        {std::nullopt, std::nullopt, "https://anything.example/", allow},
        {std::nullopt, "http://localhost:4201/a", "http://localhost:4201/b?c", allow},
        {std::nullopt, "http://localhost:4201/a", "http://localhost:4202/", outside},
        {std::nullopt, "http://localhost:4201/a", "mailto:a@b.example", outside},
        {std::nullopt, "http://localhost:4201/a", "data:text/html,x", outside},
        {std::nullopt, "http://localhost:4201/a", "not a url", outside},
        {"https://ext.example", "http://localhost:4201/a", "https://ext.example/page", allow},
        {"https://ext.example", "https://ext.example/page", "http://localhost:4201/a", outside},
    };
    for (const auto& c : cases)
        EXPECT_EQ(top_level_navigation(c.recorded, c.current, c.target), c.expected) << c.target;
}

TEST(NavigationPolicy, FramesOfTheTopOriginStayOnIt) {
    const std::optional<std::string> top = "http://localhost:4201/";
    // With no earlier navigation of the frame there is no origin to hold it to.
    EXPECT_EQ(frame_navigation(std::nullopt, top, "https://other.example/"), allow);
    EXPECT_EQ(frame_navigation("http://localhost:4201/f", top, "https://other.example/"), outside);
    EXPECT_EQ(frame_navigation("http://localhost:4201/f", top, "http://localhost:4201/g"), allow);
    // The frame shows a foreign page, so even a move to a third origin is let through.
    EXPECT_EQ(frame_navigation("https://video.example/a", top, "https://elsewhere.example/"), allow);
}

TEST(NavigationPolicy, ClassifiesRequestedWindows) {
    const std::optional<std::string> none;
    const std::optional<std::string> local = "localhost";
    struct Case {
        const char* url;
        const char* page;
        std::optional<std::string> auth_host;
        LinkClass expected;
    };
    // Checkout counts over https only; the http row falls to external. The same authorize URL is a
    // sign-in with auth_host set and external without it, as its port 4002 differs from the page's
    // 4201. An empty page URL yields no origin, so nothing can be same-origin there.
    const Case cases[] = {
        {"https://checkout.stripe.com/pay/1", "", none, LinkClass::checkout},
        {"http://checkout.stripe.com/pay/1", "", none, LinkClass::external},
        {"https://eu.auth.amazoncognito.com/login", "", none, LinkClass::sign_in},
        {"https://amazoncognito.com/login", "", none, LinkClass::external},
        {"http://localhost:4002/oauth2/authorize?x=1", "http://localhost:4201/", local, LinkClass::sign_in},
        {"http://localhost:4002/oauth2/authorize?x=1", "http://localhost:4201/", none, LinkClass::external},
        {"http://localhost:4201/report", "http://localhost:4201/", none, LinkClass::same_origin},
        {"tel:123", "http://localhost:4201/", none, LinkClass::external},
        {"file:///etc/passwd", "", none, LinkClass::unusable},
        {"::", "", none, LinkClass::unusable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_in_app_url(c.url, c.page, c.auth_host), c.expected) << c.url;
}

TEST(NavigationPolicy, NewWindowActionsByOpener) {
    using enum NewWindowAction;
    // The actions stand in the order main, secondary, child popup, which is how the loop below
    // indexes them.
    const std::pair<LinkClass, std::array<NewWindowAction, 3>> table[] = {
        {LinkClass::checkout, {checkout_popup, refuse, refuse}},
        {LinkClass::sign_in, {sign_in_popup, refuse, refuse}},
        {LinkClass::same_origin, {separate_popup, refuse, refuse}},
        {LinkClass::external, {open_outside, open_outside, refuse}},
        {LinkClass::unusable, {refuse, refuse, refuse}},
    };
    for (const auto& [link, actions] : table) {
        EXPECT_EQ(new_window_action(Opener::main, link), actions[0]);
        EXPECT_EQ(new_window_action(Opener::secondary, link), actions[1]);
        EXPECT_EQ(new_window_action(Opener::child_popup, link), actions[2]);
    }
}

}  // namespace
}  // namespace zorvi::shell
