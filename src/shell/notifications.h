// The documents of the desktop notifications the page asks for: a message toast carries a "zorvi://"
// message link that the desktop opens when it is clicked; an ordinary toast reports its click to the page.
// Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zorvi::shell {

// "&", "<", ">", the double quote and the apostrophe as XML entities.
[[nodiscard]] std::string xml_escape(std::string_view text);

// encodeURI: ASCII letters, digits and ";,/?:@&=+$-_.!~*'()#" stay; every other byte as "%XX".
[[nodiscard]] std::string encode_uri(std::string_view text);

// "zorvi://mdt/messages?message=" and the message as compact JSON, encoded as encodeURI does.
[[nodiscard]] std::string message_link(const Json* message);

// The file URL of an absolute path; empty for a relative one.
[[nodiscard]] std::string image_source(const std::filesystem::path& image);

[[nodiscard]] std::string ordinary_toast_xml(std::string_view title, std::string_view body,
                                             std::string_view image);
[[nodiscard]] std::string message_toast_xml(std::string_view title, std::string_view body,
                                            std::string_view image, std::string_view link);

// Element `index` of the page's data as text: the empty text when data is no array that long or the
// element is no string.
[[nodiscard]] std::string array_text_at(const Json& data, std::size_t index);

}  // namespace zorvi::shell
