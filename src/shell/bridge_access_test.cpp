/*
 * Runs bridge_allows over a table of labels and URLs, where most refused rows differ from an
 * accepted one in a single respect, such as port, scheme or label.
 */
#include "shell/bridge_access.h"

#include <gtest/gtest.h>

#include "base/settings.h"

namespace zorvi::shell {
namespace {

TEST(BridgeAccess, OnlyMainAndToolbarsOnAllowedPages) {
    const std::vector<std::string> allowed{"http://localhost:4201", "http://localhost:4401"};
    // Taken from the settings, so the host rows follow the configured domain.
    const std::string domain(settings::web_domain);
    struct Case {
        std::string label;
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {"main", "http://localhost:4201/app?x", true},
        {"toolbar-3", "http://localhost:4401/toolbar/action", true},
        {"popup-2", "http://localhost:4201/", false},
        {"mainx", "http://localhost:4201/", false},
        {"main", "http://localhost:4202/", false},
        {"main", "http://127.0.0.1:4201/", false},
        {"main", "https://a.b." + domain + "/x", true},
        {"main", "https://" + domain + "/x", false},
        {"main", "https://a." + domain + ":8443/x", false},
        {"main", "http://a." + domain + "/x", false},
        {"main", "https://evil" + domain + "/", false},
        {"main", "about:blank", false},
        {"main", "", false},
    };
    // The label and URL are printed on failure, since all rows share this one line.
    for (const auto& c : cases)
        EXPECT_EQ(bridge_allows(c.label, c.url, allowed), c.allowed) << c.label << " " << c.url;
}

}  // namespace
}  // namespace zorvi::shell
