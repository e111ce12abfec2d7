/*
 * Builds the links, image URLs and XML that make up desktop toasts. message_link and image_source
 * give texts that fit the link and image parameters of the toast builders. Those builders escape
 * each value while formatting the XML, so their arguments must arrive without XML escaping.
 */
#include "shell/notifications.h"

#include <fmt/format.h>

#include "base/url.h"
#include "os/path_text.h"
#include "xml/escape.h"

namespace zorvi::shell {

std::string xml_escape(std::string_view text) {
    return xml::escape(text, xml::markup_characters);
}

std::string encode_uri(std::string_view text) {
    constexpr std::string_view kept = ";,/?:@&=+$-_.!~*'()#";
    std::string out;
    for (const char c : text) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alphanumeric || kept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // The cast keeps bytes above 0x7F from being formatted as negative numbers; é, the
            // bytes C3 A9, becomes %C3%A9.
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::string message_link(const Json* message) {
    // A missing message is sent as null; the string x y is written with its JSON quotes and
    // becomes %22x%20y%22.
    return encode_uri("zorvi://mdt/messages?message=" + json::write(message ? *message : Json(nullptr)));
}

std::string image_source(const std::filesystem::path& image) {
    if (!image.is_absolute())
        return {};
    // UTF-8 whatever the system's code page: a Windows user's name need not fit it.
    std::string path = os::path_to_utf8(image.generic_string<std::filesystem::path::value_type>());
    if (!path.starts_with('/'))
        path.insert(0, "/");
    const auto url = Url::parse("file://" + path);
    return url ? url->href() : std::string();
}

std::string ordinary_toast_xml(std::string_view title, std::string_view body, std::string_view image) {
    return fmt::format(
        "<toast><visual><binding template=\"ToastGeneric\"><text>{}</text><text>{}</text>"
        "<image placement=\"appLogoOverride\" src=\"{}\"/></binding></visual></toast>",
        xml_escape(title), xml_escape(body), xml_escape(image));
}

std::string message_toast_xml(std::string_view title, std::string_view body, std::string_view image,
                              std::string_view link) {
    // The link needs XML escaping although it is percent-encoded, because encode_uri keeps the
    // ampersand and the apostrophe.
    return fmt::format(
        "<toast launch=\"{}\" activationType=\"protocol\"><audio silent=\"true\"/><visual>"
        "<binding template=\"ToastImageAndText04\"><text id=\"1\">{}</text><text id=\"2\">{}</text>"
        "<image id=\"1\" src=\"{}\"/></binding></visual></toast>",
        xml_escape(link), xml_escape(title), xml_escape(body), xml_escape(image));
}

std::string array_text_at(const Json& data, std::size_t index) {
    // The tests run left to right, so an element is looked up only after the array and its length
    // are confirmed.
    if (!data.is_array() || index >= data.size() || !data[index].is_string())
        return {};
    return data[index].get<std::string>();
}

}  // namespace zorvi::shell
