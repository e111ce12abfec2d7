#include "scan/escl/escl_xml.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "js/text.h"

namespace zorvi::scan::escl {
namespace {

constexpr std::size_t max_open_elements = 256;
constexpr std::size_t max_elements = 65536;

std::string local_name(std::string_view qualified) {
    const auto colon = qualified.rfind(':');
    return std::string(colon == std::string_view::npos ? qualified : qualified.substr(colon + 1));
}

ScanError unreadable(std::string_view why) {
    return ScanError::other(fmt::format("The scanner sent XML that could not be read: {}", why));
}

bool known_reference(std::string_view name) {
    return name.starts_with('#') || name == "lt" || name == "gt" || name == "amp" || name == "quot" ||
           name == "apos";
}

// Character data or an attribute value with every named reference that XML does not define dropped, as a
// scanner's reader would; the parser would otherwise keep "&foo;" as it stands.
void copy_dropping_unknown_references(std::string_view part, std::string& out) {
    for (std::size_t at = 0; at < part.size();) {
        const auto amp = part.find('&', at);
        out.append(part.substr(at, amp - at));
        if (amp == std::string_view::npos) {
            return;
        }
        const auto semicolon = part.find(';', amp + 1);
        const std::string_view name = semicolon == std::string_view::npos
                                          ? std::string_view{}
                                          : part.substr(amp + 1, semicolon - amp - 1);
        const bool is_name = !name.empty() && std::ranges::none_of(name, [](char c) {
            return c == '&' || c == '<' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
        });
        if (is_name && !known_reference(name)) {
            at = semicolon + 1;
            continue;
        }
        out += '&';
        at = amp + 1;
    }
}

// The reply as the reader takes it: an end tag with no element open is ignored, and unknown named
// references are dropped. Comments, CDATA sections, declarations and processing instructions pass as they
// are; a document that is not well-formed is left for the parser to refuse. Works on the bytes of UTF-8.
std::string prepared_for_parser(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return std::string(text);  // UTF-16 or UTF-32, which scanners do not send; read as it is
    }
    std::string out;
    out.reserve(text.size());
    std::size_t depth = 0;
    std::size_t at = 0;
    const auto pass_through = [&](std::string_view end) {
        const auto stop = text.find(end, at);
        const std::size_t next = stop == std::string_view::npos ? text.size() : stop + end.size();
        out.append(text.substr(at, next - at));
        at = next;
    };
    while (at < text.size()) {
        const auto open = text.find('<', at);
        copy_dropping_unknown_references(text.substr(at, open - at), out);
        if (open == std::string_view::npos) {
            break;
        }
        at = open;
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            pass_through("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            pass_through("]]>");
        } else if (rest.starts_with("<?")) {
            pass_through("?>");
        } else if (rest.starts_with("<!")) {
            // A document type declaration, whose internal subset may hold ">" inside brackets.
            const auto bracket = rest.find('[');
            const auto close = rest.find('>');
            pass_through(bracket != std::string_view::npos && bracket < close ? "]>" : ">");
        } else {
            // A tag: the ">" that ends it is the first one outside quotes.
            std::size_t end = 1;
            for (char quote = 0; end < rest.size(); ++end) {
                const char c = rest[end];
                if (quote != 0) {
                    if (c == quote) {
                        quote = 0;
                    }
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            const std::string_view tag = rest.substr(0, std::min(end + 1, rest.size()));
            at += tag.size();
            if (tag.starts_with("</")) {
                if (depth == 0) {
                    continue;
                }
                --depth;
                out.append(tag);
            } else {
                if (!tag.ends_with("/>")) {
                    ++depth;
                }
                copy_dropping_unknown_references(tag, out);
            }
        }
    }
    return out;
}

// Checks the limits before anything is built, so the copy below cannot run away.
bool within_limits(const pugi::xml_node& document) {
    std::size_t count = 0;
    std::vector<pugi::xml_node> stack;
    for (auto node = document.first_child(); node; node = node.next_sibling()) {
        stack.push_back(node);
    }
    std::vector<std::pair<pugi::xml_node, std::size_t>> work;
    work.reserve(stack.size());
    for (auto node : stack) {
        work.emplace_back(node, 1);
    }
    while (!work.empty()) {
        const auto [node, depth] = work.back();
        work.pop_back();
        if (node.type() != pugi::node_element) {
            continue;
        }
        if (++count > max_elements || depth > max_open_elements) {
            return false;
        }
        for (auto child = node.first_child(); child; child = child.next_sibling()) {
            work.emplace_back(child, depth + 1);
        }
    }
    return true;
}

XmlElement shallow(const pugi::xml_node& node) {
    XmlElement element;
    element.name = local_name(node.name());
    for (const auto& attribute : node.attributes()) {
        element.attributes.emplace_back(local_name(attribute.name()), attribute.value());
    }
    for (auto child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            element.text += child.value();
        }
    }
    return element;
}

// Builds the tree without recursion: each element is finished before it is moved into its parent.
XmlElement copy_tree(const pugi::xml_node& root) {
    struct Frame {
        pugi::xml_node node;
        pugi::xml_node next_child;
        XmlElement element;
    };
    std::vector<Frame> stack;
    stack.push_back({root, root.first_child(), shallow(root)});
    for (;;) {
        auto& top = stack.back();
        while (top.next_child && top.next_child.type() != pugi::node_element) {
            top.next_child = top.next_child.next_sibling();
        }
        if (top.next_child) {
            const auto child = top.next_child;
            top.next_child = child.next_sibling();
            stack.push_back({child, child.first_child(), shallow(child)});
            continue;
        }
        XmlElement done = std::move(top.element);
        stack.pop_back();
        if (stack.empty()) {
            return done;
        }
        stack.back().element.children.push_back(std::move(done));
    }
}

}  // namespace

const XmlElement* XmlElement::child(std::string_view local) const {
    const auto found = std::ranges::find(children, local, &XmlElement::name);
    return found == children.end() ? nullptr : &*found;
}

const std::string* XmlElement::attribute(std::string_view local) const {
    const auto found = std::ranges::find(attributes, local, &std::pair<std::string, std::string>::first);
    return found == attributes.end() ? nullptr : &found->second;
}

Result<XmlElement, ScanError> parse_xml(std::string_view reply) {
    const std::string text = prepared_for_parser(reply);
    pugi::xml_document document;
    const auto parsed = document.load_buffer(
        text.data(), text.size(), pugi::parse_default & ~pugi::parse_wconv_attribute, pugi::encoding_auto);
    if (!parsed) {
        return fail(unreadable(parsed.description()));
    }
    if (!within_limits(document)) {
        return fail(unreadable("the document is too complex"));
    }
    std::vector<pugi::xml_node> roots;
    for (auto node = document.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element) {
            roots.push_back(node);
        }
    }
    if (roots.size() != 1) {
        return fail(ScanError::other("The scanner sent an XML document without one root element."));
    }
    return copy_tree(roots.front());
}

std::optional<std::string> child_text(const XmlElement* parent, std::string_view name) {
    const XmlElement* child = parent ? parent->child(name) : nullptr;
    if (child == nullptr) {
        return std::nullopt;
    }
    const auto trimmed = js::trim_unicode(child->text);
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

std::optional<std::uint32_t> child_number(const XmlElement* parent, std::string_view name) {
    const auto text = child_text(parent, name);
    if (!text) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> child_texts(const XmlElement* parent, std::string_view name) {
    std::vector<std::string> texts;
    if (parent == nullptr) {
        return texts;
    }
    for (const auto& child : parent->children) {
        if (child.name == name) {
            texts.emplace_back(js::trim_unicode(child.text));
        }
    }
    return texts;
}

}  // namespace zorvi::scan::escl
