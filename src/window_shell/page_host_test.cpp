#include "window_shell/page_host.h"

#include <gtest/gtest.h>

namespace zorvi::window_shell {
namespace {

const std::string secret(64, 'a');

TEST(PageHost, SecretsAreFreshHexOfFixedLength) {
    const std::string first = make_view_secret();
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, make_view_secret());
}

TEST(PageHost, OnlyMessagesCarryingTheWholeSecretAreProven) {
    struct Case {
        std::string raw;
        bool proven;
        std::string text;
    };
    const std::string near = std::string(63, 'a') + "b";
    const Case cases[] = {
        {secret + ":{\"x\":1}", true, "{\"x\":1}"},
        {secret + ":", true, ""},
        {secret, false, secret},  // no separator
        {secret + "{\"x\":1}", false, secret + "{\"x\":1}"},
        {near + ":hi", false, near + ":hi"},  // one digit differs
        {secret.substr(1) + ":hi", false, secret.substr(1) + ":hi"},
        {"hello", false, "hello"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        const PageMessage message = read_page_message(c.raw, secret);
        EXPECT_EQ(message.proven, c.proven) << c.raw;
        EXPECT_EQ(message.text, c.text) << c.raw;
    }
    // A view without a secret proves nothing, whatever arrives.
    EXPECT_FALSE(read_page_message(":hi", "").proven);
}

// Where a page-opened view shares its opener's channel, a proven message must also come from a document of
// the origin the view has committed.
TEST(PageHost, AnOriginStampedMessageIsProvenOnlyFromTheCommittedOrigin) {
    const std::string app = "http://localhost:4201";
    struct Case {
        std::string raw;
        std::string committed;
        bool proven;
        std::string text;
    };
    const Case cases[] = {
        {secret + ":" + app + "\n{\"x\":1}", app, true, "{\"x\":1}"},
        {secret + ":http://127.0.0.1:4301\n{}", app, false, secret + ":http://127.0.0.1:4301\n{}"},
        {secret + ":null\n{}", app, false, secret + ":null\n{}"},  // a data: or about:blank document
        {secret + ":null\n{}", "null", true, "{}"},
        {secret + ":{}", app, false, secret + ":{}"},  // no stamp
        {"x:" + app + "\n{}", app, false, "x:" + app + "\n{}"},
    };
    for (const auto& c : cases) {
        const PageMessage message = read_page_message(c.raw, secret, c.committed);
        EXPECT_EQ(message.proven, c.proven) << c.raw;
        EXPECT_EQ(message.text, c.text) << c.raw;
    }
}

TEST(PageHost, SecretComparisonNeedsEqualNonEmptyTexts) {
    EXPECT_TRUE(secret_matches(secret, secret));
    EXPECT_FALSE(secret_matches(secret + "a", secret));
    EXPECT_FALSE(secret_matches("", ""));
}

TEST(PageHost, WrapperKeepsTheScriptAndQuotesItsArguments) {
    const PageHostEngine engine{"window.webkit.messageHandlers.host", "zorvi-ipc://upload/"};
    const std::string wrapped =
        wrap_injected_script("window.marker = host.label;", "main\"</script>", secret, engine);
    EXPECT_NE(wrapped.find("window.marker = host.label;"), std::string::npos);
    EXPECT_NE(wrapped.find("\"main\\\"</script>\""), std::string::npos);  // the label as a JSON string
    EXPECT_NE(wrapped.find("\"" + secret + "\""), std::string::npos);
    EXPECT_NE(wrapped.find(std::string(secret_header)), std::string::npos);
    EXPECT_NE(wrapped.find("window.top !== window"), std::string::npos);
    EXPECT_TRUE(wrap_injected_script("", "main", secret, engine).empty());
}

}  // namespace
}  // namespace zorvi::window_shell
