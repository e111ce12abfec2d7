#include "integrations/emis_pipes/pipe_xml.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/text_case.h"
#include "base/unicode.h"
#include "integrations/emis_pipes/named_entities.h"
#include "js/text.h"

namespace zorvi::emis_pipes {
namespace {

constexpr std::string_view xml_namespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view xmlns_namespace = "http://www.w3.org/2000/xmlns/";

// The White_Space property of Unicode, which separates the parts of a tag.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_xml_space(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
}

bool is_blank(std::string_view text) {
    return js::trim(text).empty();
}

struct CodePointRange {
    char32_t first;
    char32_t last;
};

constexpr CodePointRange alphanumeric_ranges[] = {
#include "integrations/emis_pipes/alphanumeric_ranges.inc"
};

// Letters and digits in the Unicode sense: the Alphabetic property or a Numeric category.
bool is_alphanumeric(char32_t c) {
    const auto* after =
        std::upper_bound(std::begin(alphanumeric_ranges), std::end(alphanumeric_ranges), c,
                         [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return after != std::begin(alphanumeric_ranges) && c <= std::prev(after)->last;
}

bool ends_name(char32_t c) {
    switch (c) {
        case '"':
        case '\'':
        case '&':
        case '/':
        case ';':
        case '<':
        case '=':
        case '>':
            return true;
        default:
            return is_unicode_space(c);
    }
}

// Prefix-to-URI bindings in scope; shared by elements that declare nothing of their own.
using NamespaceMap = std::vector<std::pair<std::string, std::string>>;

const std::string* find_binding(const NamespaceMap& map, std::string_view prefix) {
    for (const auto& [bound, uri] : map) {
        if (bound == prefix)
            return &uri;
    }
    return nullptr;
}

void bind(NamespaceMap& map, std::string prefix, std::string uri) {
    for (auto& [bound, value] : map) {
        if (bound == prefix) {
            value = std::move(uri);
            return;
        }
    }
    map.emplace_back(std::move(prefix), std::move(uri));
}

// The part before the first colon; the part between the first colon and the next one (or the whole name).
std::string_view prefix_of(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}
std::string_view local_of(std::string_view name) {
    const auto colon = name.find(':');
    if (colon == std::string_view::npos)
        return name;
    const auto rest = name.substr(colon + 1);
    return rest.substr(0, rest.find(':'));
}
// The key under which an element is filed in its parent: the part after the last colon.
std::string_view key_of(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

struct Attribute {
    std::string name;
    std::string value;
};

struct OpenElement {
    std::string key;
    std::string qualified_name;
    std::string text;
    bool saw_cdata = false;
    Json attributes;  // object of attribute objects, or null
    std::string uri;
    std::string local;
    Json children = Json::object();
    std::shared_ptr<const NamespaceMap> namespaces;
};

void add_child(Json& children, const std::string& key, Json child) {
    auto found = children.find(key);
    if (found == children.end()) {
        children.emplace(key, std::move(child));
    } else if (found->is_array()) {
        found->push_back(std::move(child));
    } else {
        Json both = Json::array();
        both.push_back(std::move(*found));
        both.push_back(std::move(child));
        *found = std::move(both);
    }
}

Json element_object(OpenElement&& element) {
    Json object = Json::object();
    if (element.saw_cdata || !is_blank(element.text))
        object.emplace("_", std::move(element.text));
    if (!element.attributes.is_null())
        object.emplace("$", std::move(element.attributes));
    object.emplace("$ns", Json{{"uri", std::move(element.uri)}, {"local", std::move(element.local)}});
    for (auto& [key, child] : element.children.items())
        object.emplace(key, std::move(child));
    return object;
}

class PipeXmlReader {
  public:
    explicit PipeXmlReader(std::string_view text) : text_(text) {}

    PipeXmlMessage read() {
        PipeXmlMessage outcome;
        if (is_blank(text_)) {
            outcome.value = nullptr;
            return outcome;
        }
        if (!at_end() && peek() == 0xFEFF)
            position_ += 3;
        content();
        if (fault_) {
            outcome.status =
                fault_at_end_ ? PipeXmlMessage::Status::incomplete : PipeXmlMessage::Status::failed;
            outcome.error = std::move(*fault_);
            return outcome;
        }
        // Without a root the text ended before any element: null for a whole text, a wait for a stream.
        if (root_) {
            outcome.status = PipeXmlMessage::Status::complete;
            outcome.value = std::move(*root_);
            outcome.end = position_;
        }
        return outcome;
    }

  private:
    [[nodiscard]] bool at_end() const { return position_ >= text_.size(); }
    [[nodiscard]] char32_t peek() const {
        std::size_t at = position_;
        return unicode::next_code_point(text_, at);
    }
    // Whether the next characters are `ascii`, without consuming them.
    [[nodiscard]] bool next_is(std::string_view ascii) const {
        return text_.substr(position_).starts_with(ascii);
    }
    char32_t take() {
        const char32_t c = unicode::next_code_point(text_, position_);
        if (c == '\n') {
            ++line_;
            column_ = 0;
        } else {
            column_ += c > 0xFFFF ? 2 : 1;
        }
        last_ = c;
        has_last_ = true;
        return c;
    }

    void fail(std::string_view message, bool at_end = false) {
        std::string text = "Error: ";
        text += message;
        text += "\nLine: " + std::to_string(line_) + "\nColumn: " + std::to_string(column_) + "\nChar: ";
        if (!at_end && has_last_)
            unicode::append_utf8(text, last_);
        fault_ = std::move(text);
        fault_at_end_ = at_end;
    }
    void fail_at_end(std::string_view message) { fail(message, true); }

    void content() {
        while (!fault_ && !root_) {
            if (at_end()) {
                if (!stack_.empty())
                    fail_at_end("Unclosed root tag");
                return;
            }
            const char32_t c = take();
            if (c == '&') {
                std::string decoded;
                if (!reference(decoded))
                    return;
                if (stack_.empty())
                    return fail("Non-whitespace before first tag.");
                stack_.back().text += decoded;
            } else if (c == '<') {
                markup();
            } else if (!stack_.empty()) {
                unicode::append_utf8(stack_.back().text, c);
            } else if (!is_xml_space(c)) {
                return fail("Non-whitespace before first tag.");
            }
        }
    }

    void markup() {
        if (at_end())
            return fail_at_end("Unexpected end");
        const char32_t next = peek();
        if (next == '!') {
            take();
            if (next_is("--")) {
                take(), take();
                skip_until("-->");
            } else if (next_is("[CDATA[")) {
                for (int i = 0; i < 7; ++i)
                    take();
                cdata();
            } else {
                declaration();
            }
        } else if (next == '/') {
            take();
            close_tag();
        } else if (next == '?') {
            skip_until("?>");
        } else {
            open_tag();
        }
    }

    // Consumes characters until those consumed end with `terminator`.
    void skip_until(std::string_view terminator) {
        std::string tail;
        while (!at_end()) {
            unicode::append_utf8(tail, take());
            if (tail.ends_with(terminator))
                return;
            if (tail.size() > terminator.size())
                tail.erase(0, tail.size() - terminator.size());
        }
        fail_at_end("Unexpected end");
    }

    void cdata() {
        const std::size_t start = position_;
        const auto close = text_.find("]]>", start);
        if (close == std::string_view::npos) {
            while (!at_end())
                take();
            return fail_at_end("Unexpected end");
        }
        while (position_ < close + 3)
            take();
        if (!stack_.empty()) {
            stack_.back().text.append(text_.substr(start, close - start));
            stack_.back().saw_cdata = true;
        }
    }

    void declaration() {
        int depth = 0;
        while (!at_end()) {
            const char32_t c = take();
            if (c == '[') {
                ++depth;
            } else if (c == ']') {
                depth = depth > 0 ? depth - 1 : 0;
            } else if (c == '>' && depth == 0) {
                return;
            }
        }
        fail_at_end("Unexpected end");
    }

    std::string name() {
        std::string out;
        while (!at_end() && !ends_name(peek()))
            unicode::append_utf8(out, take());
        return out;
    }

    bool skip_space() {
        bool skipped = false;
        while (!at_end() && is_unicode_space(peek())) {
            take();
            skipped = true;
        }
        return skipped;
    }

    void open_tag() {
        std::string tag_name = name();
        if (tag_name.empty()) {
            take();
            return fail("Unencoded <");
        }
        std::vector<Attribute> attributes;
        bool empty = false;
        while (true) {
            const bool spaced = skip_space();
            if (at_end())
                return fail_at_end("Unexpected end");
            const char32_t c = peek();
            if (c == '>') {
                take();
                break;
            }
            if (c == '/') {
                take();
                if (at_end())
                    return fail_at_end("Unexpected end");
                if (take() != '>')
                    return fail("Forward-slash in opening tag not followed by >");
                empty = true;
                break;
            }
            if (!spaced) {
                take();
                return fail("No whitespace between attributes");
            }
            if (!attribute(attributes))
                return;
        }
        complete_open_tag(std::move(tag_name), attributes, empty);
    }

    bool attribute(std::vector<Attribute>& attributes) {
        Attribute attribute{name(), {}};
        skip_space();
        if (at_end())
            return fail_at_end("Unexpected end"), false;
        if (take() != '=')
            return fail("Attribute without value"), false;
        skip_space();
        if (at_end())
            return fail_at_end("Unexpected end"), false;
        const char32_t quote = take();
        if (quote != '"' && quote != '\'')
            return fail("Unquoted attribute value"), false;
        while (true) {
            if (at_end())
                return fail_at_end("Unexpected end"), false;
            const char32_t c = take();
            if (c == quote)
                break;
            if (c == '&') {
                if (!reference(attribute.value))
                    return false;
            } else {
                unicode::append_utf8(attribute.value, c);
            }
        }
        for (auto& earlier : attributes) {
            if (earlier.name == attribute.name) {
                earlier.value = std::move(attribute.value);
                return true;
            }
        }
        attributes.push_back(std::move(attribute));
        return true;
    }

    void complete_open_tag(std::string tag_name, const std::vector<Attribute>& attributes, bool empty) {
        auto namespaces = namespaces_for(attributes);
        OpenElement element;
        const std::string_view element_prefix = prefix_of(tag_name);
        if (const std::string* uri = find_binding(*namespaces, element_prefix)) {
            element.uri = *uri;
        } else if (!element_prefix.empty()) {
            return fail("Unbound namespace prefix: " + json::write(Json(tag_name)));
        }
        if (!attributes.empty()) {
            element.attributes = Json::object();
            for (auto& attribute : attributes) {
                auto object = attribute_object(attribute, *namespaces);
                if (!object)
                    return;
                element.attributes.emplace(attribute.name, std::move(*object));
            }
        }
        if (stack_.size() >= max_pipe_xml_depth)
            return fail("Max depth exceeded");
        element.key = key_of(tag_name);
        element.local = local_of(tag_name);
        element.qualified_name = std::move(tag_name);
        element.namespaces = std::move(namespaces);
        stack_.push_back(std::move(element));
        if (empty)
            close_innermost();
    }

    std::shared_ptr<const NamespaceMap> namespaces_for(const std::vector<Attribute>& attributes) {
        std::shared_ptr<const NamespaceMap> inherited =
            stack_.empty() ? root_namespaces() : stack_.back().namespaces;
        std::shared_ptr<NamespaceMap> own;
        for (const auto& attribute : attributes) {
            const bool default_declaration = attribute.name == "xmlns";
            if (!default_declaration && prefix_of(attribute.name) != "xmlns")
                continue;
            if (!own)
                own = std::make_shared<NamespaceMap>(*inherited);
            bind(*own, default_declaration ? std::string{} : std::string(local_of(attribute.name)),
                 attribute.value);
        }
        return own ? own : inherited;
    }

    static std::shared_ptr<const NamespaceMap> root_namespaces() {
        static const auto fixed = std::make_shared<const NamespaceMap>(
            NamespaceMap{{"xml", std::string(xml_namespace)}, {"xmlns", std::string(xmlns_namespace)}});
        return fixed;
    }

    std::optional<Json> attribute_object(const Attribute& attribute, const NamespaceMap& namespaces) {
        const bool default_declaration = attribute.name == "xmlns";
        const std::string prefix = default_declaration ? "xmlns" : std::string(prefix_of(attribute.name));
        const std::string local = default_declaration ? std::string{} : std::string(local_of(attribute.name));
        std::string uri;
        if (prefix == "xmlns") {
            uri = xmlns_namespace;
        } else if (!prefix.empty()) {
            const std::string* bound = find_binding(namespaces, prefix);
            if (!bound) {
                fail("Unbound namespace prefix: " + json::write(Json(prefix)));
                return std::nullopt;
            }
            uri = *bound;
        }
        return Json{{"name", attribute.name},
                    {"value", attribute.value},
                    {"prefix", prefix},
                    {"local", local},
                    {"uri", std::move(uri)}};
    }

    void close_tag() {
        std::string closed;
        while (true) {
            if (at_end())
                return fail_at_end(stack_.empty() ? "Unexpected end" : "Unclosed root tag");
            const char32_t c = take();
            if (c == '>')
                break;
            if (!is_unicode_space(c))
                unicode::append_utf8(closed, c);
        }
        if (stack_.empty() || closed != stack_.back().qualified_name)
            return fail("Unexpected close tag");
        close_innermost();
    }

    void close_innermost() {
        OpenElement element = std::move(stack_.back());
        stack_.pop_back();
        const std::string key = element.key;
        Json object = element_object(std::move(element));
        if (stack_.empty()) {
            root_ = std::move(object);
        } else {
            add_child(stack_.back().children, key, std::move(object));
        }
    }

    // Decodes the reference after "&" into `out`; false after a fault.
    bool reference(std::string& out) {
        std::string entity;
        while (true) {
            if (at_end())
                return fail_at_end("Unexpected end"), false;
            const char32_t c = take();
            if (c == ';')
                break;
            if (c != '#' && !is_alphanumeric(c))
                return fail("Invalid character in entity name"), false;
            unicode::append_utf8(entity, c);
        }
        std::optional<char32_t> character = named_entity(entity);
        const std::string lower = text_case::to_lower(entity);
        if (!character)
            character = named_entity(lower);
        if (!character)
            character = numeric_reference(lower);
        if (!character)
            return fail("Invalid character entity"), false;
        unicode::append_utf8(out, *character);
        return true;
    }

    static std::optional<char32_t> numeric_reference(std::string_view name) {
        int base = 10;
        if (name.starts_with("#x")) {
            base = 16;
            name.remove_prefix(2);
        } else if (name.starts_with("#")) {
            name.remove_prefix(1);
        } else {
            return std::nullopt;
        }
        if (name.empty())
            return std::nullopt;
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value, base);
        if (error != std::errc{} || end != name.data() + name.size())
            return std::nullopt;
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return std::nullopt;
        return static_cast<char32_t>(value);
    }

    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
    char32_t last_ = 0;
    bool has_last_ = false;
    std::vector<OpenElement> stack_;
    std::optional<Json> root_;
    std::optional<std::string> fault_;
    bool fault_at_end_ = false;
};

}  // namespace

std::string pipe_xml_fault_at_end(std::string_view text, std::string_view message) {
    std::size_t at = 0;
    if (std::size_t first = 0; !text.empty() && unicode::next_code_point(text, first) == 0xFEFF)
        at = first;
    std::size_t line = 0;
    std::size_t column = 0;
    while (at < text.size()) {
        const char32_t c = unicode::next_code_point(text, at);
        if (c == '\n') {
            ++line;
            column = 0;
        } else {
            column += c > 0xFFFF ? 2 : 1;
        }
    }
    return "Error: " + std::string(message) + "\nLine: " + std::to_string(line) +
           "\nColumn: " + std::to_string(column) + "\nChar: ";
}

PipeXmlMessage read_pipe_xml_message(std::string_view text) {
    return PipeXmlReader(text).read();
}

Result<Json, std::string> parse_pipe_xml(std::string_view text) {
    PipeXmlMessage message = read_pipe_xml_message(text);
    switch (message.status) {
        case PipeXmlMessage::Status::complete:
            return std::move(message.value);
        case PipeXmlMessage::Status::incomplete:
            if (message.error.empty())
                return Json(nullptr);
            return fail(std::move(message.error));
        case PipeXmlMessage::Status::failed:
            break;
    }
    return fail(std::move(message.error));
}

}  // namespace zorvi::emis_pipes
