/*
 * Checks the link, XML and image texts of toasts against exact strings, and the lenient reading of
 * page data. Image paths are built from the root of the current directory, so the expected URLs
 * fit Linux and Windows alike.
 */
#include "shell/notifications.h"

#include <gtest/gtest.h>

#include "os/path_text.h"

namespace zorvi::shell {
namespace {

TEST(Notifications, MessageLinksAreEncodedAsEncodeUriDoes) {
    // The link carries JSON, so a string arrives with its quotes as %22 while a number is bare.
    const Json number = 42;
    EXPECT_EQ(message_link(&number), "zorvi://mdt/messages?message=42");
    const Json text = "x y";
    EXPECT_EQ(message_link(&text), "zorvi://mdt/messages?message=%22x%20y%22");
    EXPECT_EQ(message_link(nullptr), "zorvi://mdt/messages?message=null");
    // The two bytes of é are escaped one by one; the ampersand, apostrophe and hash stay as
    // written.
    EXPECT_EQ(encode_uri("{\"\xC3\xA9\"}&'#"), "%7B%22%C3%A9%22%7D&'#");
}

TEST(Notifications, ToastDocumentsEscapeWhatThePageSent) {
    EXPECT_EQ(xml_escape("A & B <b>\"'"), "A &amp; B &lt;b&gt;&quot;&apos;");
    EXPECT_EQ(ordinary_toast_xml("A & B", "<b>", "file:///x.png"),
              "<toast><visual><binding template=\"ToastGeneric\"><text>A &amp; B</text><text>&lt;b&gt;</text>"
              "<image placement=\"appLogoOverride\" src=\"file:///x.png\"/></binding></visual></toast>");
    // The ampersand and apostrophe that the URL encoding leaves alone turn into entities here,
    // while %22 passes unchanged.
    EXPECT_EQ(message_toast_xml("Hello", "World", "", "zorvi://mdt/messages?message=%22a&'%22"),
              "<toast launch=\"zorvi://mdt/messages?message=%22a&amp;&apos;%22\" activationType=\"protocol\">"
              "<audio silent=\"true\"/><visual><binding template=\"ToastImageAndText04\"><text "
              "id=\"1\">Hello</text>"
              "<text id=\"2\">World</text><image id=\"1\" src=\"\"/></binding></visual></toast>");
}

TEST(Notifications, ImageSourceAndPageTexts) {
    // The root of an absolute path is "/" on Linux and a drive such as "C:\\" on Windows.
    const std::filesystem::path root = std::filesystem::current_path().root_path();
    std::string url_root = root.generic_string();
    if (!url_root.starts_with('/'))
        url_root.insert(0, "/");
    EXPECT_EQ(image_source(root / "opt/zorvi/assets/app icon.png"),
              "file://" + url_root + "opt/zorvi/assets/app%20icon.png");
    // The name is built from UTF-8, so the expected %C3%AB does not depend on the system's code
    // page.
    EXPECT_EQ(image_source(root / os::path_from_utf8("Zo\xC3\xAB/icon.png")),
              "file://" + url_root + "Zo%C3%AB/icon.png");
    EXPECT_EQ(image_source("assets/app-icon.png"), "");
    const Json data = json::parse(R"(["t", 5, "mdt"])").value();
    // A number, an index past the end and a value that is no array give the empty text, not an
    // exception.
    EXPECT_EQ(array_text_at(data, 0), "t");
    EXPECT_EQ(array_text_at(data, 1), "");
    EXPECT_EQ(array_text_at(data, 9), "");
    EXPECT_EQ(array_text_at(Json("t"), 0), "");
}

}  // namespace
}  // namespace zorvi::shell
