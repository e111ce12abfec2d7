#include "shell/deep_links.h"

#include <gtest/gtest.h>

namespace zorvi::shell {
namespace {

constexpr std::string_view app = "http://localhost:4201";

TEST(DeepLinks, RecognisesLinksExactly) {
    // The upper-case scheme is passed over, and of the two remaining links the earlier one wins.
    const std::vector<std::string> arguments{"zorvi", "ZORVI://a/b", "zorvi://first/x", "zorvi://second/y"};
    EXPECT_EQ(find_deep_link(arguments), "zorvi://first/x");
    EXPECT_FALSE(find_deep_link(std::vector<std::string>{"zorvi", "--mode", "test"}));
    EXPECT_TRUE(is_message_link("zorvi://mdt/messages?message=1"));
    EXPECT_FALSE(is_message_link("https://mdt/messages?message=1"));
}

TEST(DeepLinks, EventsForPathAndMessageLinks) {
    struct Case {
        const char* link;
        const char* channel;  // nullptr: nothing is delivered
        Json argument;
    };
    // The backslash row yields nothing because URL parsing reads a backslash as a slash, so the
    // link would resolve to another host; written as %5C it stays part of the path. A message
    // keeps %2F escaped, ends before a repeated prefix, and is dropped when empty, cut short or
    // not UTF-8.
    const Case cases[] = {
        {"zorvi://a/x/y?z=1", "deeplink_nav", "/x/y?z=1"},
        {"zorvi://a", nullptr, nullptr},
        {"zorvi://a/", nullptr, nullptr},
        {"zorvi://a//evil.example", nullptr, nullptr},
        {"zorvi://a/\\evil.example", nullptr, nullptr},
        {"zorvi://a/%5Cevil", "deeplink_nav", "/%5Cevil"},
        {"zorvi://mdt/messages?message=%2242%22", "desktop_click", Json::array({"mdt", "\"42\""})},
        {"zorvi://mdt/messages?message=a%2Fb", "desktop_click", Json::array({"mdt", "a%2Fb"})},
        {"zorvi://mdt/messages?message=one mdt/messages?message=two", "desktop_click",
         Json::array({"mdt", "one "})},
        {"zorvi://mdt/messages?message=", nullptr, nullptr},
        {"zorvi://mdt/messages?message=4%2", nullptr, nullptr},
        {"zorvi://mdt/messages?message=%FF", nullptr, nullptr},
        {"zorvi://mdt/messages?message=%C3%A9", "desktop_click", Json::array({"mdt", "\xC3\xA9"})},
    };
    for (const auto& c : cases) {
        const auto event = link_event(c.link, app);
        if (c.channel == nullptr) {
            EXPECT_FALSE(event) << c.link;
            continue;
        }
        ASSERT_TRUE(event) << c.link;
        EXPECT_EQ(event->channel, c.channel) << c.link;
        EXPECT_EQ(event->argument, c.argument) << c.link;
    }
}

}  // namespace
}  // namespace zorvi::shell
