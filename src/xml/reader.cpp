/*
 * Reads XML text in one forward scan into a flat list of elements that refer to their children by
 * index, and can then turn that list into a tree of owned nodes. `read_work_tree` prepares the
 * text and runs a `Reader`, whose `read` collects plain text in a buffer and hands each "<" to the
 * function for that construct. These functions share the buffer, the current element and the stack
 * of its parents, and return the offset to go on from. Buffered text becomes a child only when
 * later markup saves it. The first failure ends the read.
 */
#include "xml/reader.h"

#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

#include "base/unicode.h"
#include "js/js_value.h"
#include "js/text.h"
#include "xml/doctype.h"
#include "xml/entities.h"
#include "xml/typed_value.h"
#include "xml/work_tree.h"

namespace zorvi::xml {
namespace {

// These are the failures for content that arrives when no element is current, a state that a
// closing tag without an open element leaves behind.
constexpr std::string_view no_current_for_child = "Cannot read properties of undefined (reading 'addChild')";
constexpr std::string_view no_current_for_text = "Cannot read properties of undefined (reading 'child')";
constexpr std::string_view no_current_for_cdata = "Cannot read properties of undefined (reading 'tagname')";

// Characters either side of an unclosed opening tag quoted in its failure text.
constexpr std::size_t context_characters = 50;

// The text the reader works on: well-formed UTF-8 with every line end a single "\n". Offsets into it are
// bytes; since all markup is ASCII, a byte that decides anything is a whole character. Returns nothing when
// the text is already so.
[[nodiscard]] std::optional<std::string> prepare_text(std::string_view xml) {
    // It is declared out here because `xml` is pointed at it and is still read by the loop below.
    std::string valid;
    if (!unicode::is_valid_utf8(xml)) {
        valid = unicode::to_valid_utf8(xml);
        xml = valid;
    } else if (xml.find('\r') == std::string_view::npos) {
        return std::nullopt;
    }
    if (xml.find('\r') == std::string_view::npos) {
        return valid;
    }
    std::string out;
    out.reserve(xml.size());
    for (std::size_t at = 0; at < xml.size();) {
        const std::size_t cr = xml.find('\r', at);
        if (cr == std::string_view::npos) {
            out.append(xml.substr(at));
            break;
        }
        out.append(xml.substr(at, cr - at));
        out += '\n';
        // "\r\n" is skipped as a pair and a lone "\r" by itself, so "a\r\nb\rc" becomes "a\nb\nc".
        at = cr + 1 < xml.size() && xml[cr + 1] == '\n' ? cr + 2 : cr + 1;
    }
    return out;
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
[[nodiscard]] bool is_ascii_whitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The offset and byte length of the first JavaScript white-space character, or nothing.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> find_whitespace(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (is_ascii_whitespace(text[at])) {
                return std::pair{at, std::size_t{1}};
            }
            ++at;
            continue;
        }
        // Decoding moves `at` past the character, so its start is kept to work out the length; a
        // no-break space, for example, takes 2 bytes.
        const std::size_t start = at;
        if (js::is_whitespace(unicode::next_code_point(text, at))) {
            return std::pair{start, at - start};
        }
    }
    return std::nullopt;
}

// Counts code points by skipping UTF-8 continuation bytes, whose top bits are 10. It serves
// failure texts, which give positions in characters and not in bytes.
[[nodiscard]] std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// The offset `count` characters before or after `at`, stopping at either end.
[[nodiscard]] std::size_t step_back(std::string_view text, std::size_t at, std::size_t count) {
    while (count > 0 && at > 0) {
        --at;
        // The count goes down only at the first byte of a character, so the result never falls
        // inside a sequence.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            --count;
        }
    }
    return at;
}
[[nodiscard]] std::size_t step_forward(std::string_view text, std::size_t at, std::size_t count) {
    while (count > 0 && at < text.size()) {
        static_cast<void>(unicode::next_code_point(text, at));
        --count;
    }
    return at;
}

// Views into the text or, when tabs had to be replaced, into the caller's scratch text.
struct TagExpression {
    std::string_view tag_name;    // up to the first white space
    std::string_view tag_exp;     // after it, leading white space removed; the whole expression without any
    std::size_t close_index = 0;  // offset of the first character of the closing sequence
};

// Reads the tag whose "<" is at `at` up to `closing` (">" or "?>") outside quotes. Tabs outside quotes
// count as blanks. Nothing when the text ends first.
[[nodiscard]] std::optional<TagExpression> read_tag_expression(std::string_view text, std::size_t at,
                                                               std::string_view closing,
                                                               std::string& scratch) {
    const std::size_t start = at + 1;
    if (start >= text.size()) {
        return std::nullopt;
    }
    char quote = '\0';
    bool has_tab = false;
    std::size_t end = start;
    // A closing sequence inside quotes is passed over. For "<a b='>'>" the ">" at offset 6 is
    // quoted and the one at 8 ends the tag, leaving the expression "a b='>'", which splits into
    // "a" and "b='>'".
    for (;; ++end) {
        if (end >= text.size()) {
            return std::nullopt;
        }
        const char c = text[end];
        if (quote != '\0') {
            quote = c == quote ? '\0' : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == closing[0] &&
                   (closing.size() == 1 || (end + 1 < text.size() && text[end + 1] == closing[1]))) {
            break;
        } else if (c == '\t') {
            has_tab = true;
        }
    }
    std::string_view expression = text.substr(start, end - start);
    // The text itself is only a view, so the change is made in `scratch`. The returned views then
    // point into it and hold only until the next call that uses the same scratch text. Tabs inside
    // quotes belong to a value and stay.
    if (has_tab) {
        scratch.assign(expression);
        char in_quote = '\0';
        for (char& c : scratch) {
            if (in_quote != '\0') {
                in_quote = c == in_quote ? '\0' : in_quote;
            } else if (c == '"' || c == '\'') {
                in_quote = c;
            } else if (c == '\t') {
                c = ' ';
            }
        }
        expression = scratch;
    }
    TagExpression tag;
    tag.close_index = end;
    if (const auto blank = find_whitespace(expression)) {
        tag.tag_name = expression.substr(0, blank->first);
        tag.tag_exp = js::trim_start(expression.substr(blank->first + blank->second));
    } else {
        // Both views are equal when there is no white space, which is how callers can tell that
        // nothing follows the name.
        tag.tag_name = expression;
        tag.tag_exp = expression;
    }
    return tag;
}

// Keeps attribute entries unique by key in linear time, however many distinct names an element has.
class AttributeSet {
  public:
    void set(std::string_view name, JsValue value) {
        std::string key = std::string(attribute_prefix) + std::string(name);
        // A repeated name overwrites the value in place, so the entry keeps the position of its
        // first appearance and the last value: "a='1' b='2' a='3'" gives a=3, b=2.
        if (JsValue* existing = find(key)) {
            *existing = std::move(value);
            return;
        }
        // An empty index means that it has not been built yet, and `find` will then take in the
        // existing entries. Once built, it must be told of new entries here. This comes before
        // `push_back`, so that the size is the new entry's position and `key` has not been moved
        // from.
        if (!index_.empty()) {
            index_.emplace(key, entries_.size());
        }
        entries_.push_back(JsEntry{std::move(key), std::move(value)});
    }
    [[nodiscard]] std::optional<JsObject> take() {
        if (entries_.empty()) {
            return std::nullopt;
        }
        return std::move(entries_);
    }

  private:
    // Few attributes are searched in order; many through an index built once they pass this count.
    static constexpr std::size_t indexed_from = 16;

    // With 16 entries stored, the next lookup builds the index for positions 0 to 15, and `set`
    // adds position 16 itself. The returned pointer must be used before another entry is added,
    // since the list may then move.
    JsValue* find(const std::string& key) {
        if (entries_.size() < indexed_from) {
            for (JsEntry& entry : entries_) {
                if (entry.key == key) {
                    return &entry.value;
                }
            }
            return nullptr;
        }
        if (index_.empty()) {
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                index_.emplace(entries_[i].key, i);
            }
        }
        const auto found = index_.find(key);
        return found == index_.end() ? nullptr : &entries_[found->second].value;
    }

    JsObject entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

// One read over one text. The options are kept by reference and must outlive the reader.
class Reader {
  public:
    // `text` must be prepared (see `prepare_text`) and outlive the reader.
    Reader(std::string_view text, const XmlReaderOptions& options)
        : text_(text), options_(options), entities_(options.decode_character_references) {
        // Room for an element per 16 bytes of text, so that the list seldom moves while it grows; pages
        // that are never written are never touched.
        elements_.reserve(text.size() / 16 + 1);
        // Index 0 is the document itself, the parent of the top-level nodes and the starting value
        // of `current_`.
        elements_.push_back(WorkElement{"!xml", {}, std::nullopt});
    }

    // To be called once, because the finished list is moved out of the reader.
    Result<WorkTree> read();

  private:
    enum class AttributeMode { element, processing_instruction };

    // Each construct reader takes the offset of its "<" and returns the offset at which reading goes on.
    Result<std::size_t> read_closing_tag(std::size_t at);
    Result<std::size_t> read_processing_instruction(std::size_t at);
    Result<std::size_t> read_cdata(std::size_t at);
    Result<std::size_t> read_comment(std::size_t at);
    Result<std::size_t> read_doctype_declaration(std::size_t at);
    Result<std::size_t> read_opening_tag(std::size_t at);

    // The index is returned, not a reference, because the list may move when it grows.
    Result<std::size_t> add_child(WorkElement element);
    Result<void> save_text();
    // Gives nothing for empty text. `keep_untrimmed` skips the trimming and `raw` skips the entity
    // replacement; CDATA content asks for both.
    Result<std::optional<JsValue>> parse_text_value(std::string_view text, bool keep_untrimmed, bool raw);
    Result<std::optional<JsObject>> build_attributes(std::string_view text, AttributeMode mode);

    // The names of the elements still open: the parent chain below the document, then the current one.
    [[nodiscard]] std::vector<std::string> open_path() const;

    std::string_view text_;
    // Holds a tag expression whose tabs were replaced; the views of the latest tag may point into
    // it.
    std::string scratch_;
    const XmlReaderOptions& options_;
    EntityReplacer entities_;
    std::vector<WorkElement> elements_;
    // The element that receives new children: 0 for the document, unset once a closing tag has
    // found nothing left to close.
    std::optional<std::size_t> current_ = 0;
    // What `current_` was before each element that is still open, outermost first. Self-closing
    // elements never enter it.
    std::vector<std::optional<std::size_t>> parents_;
    // Text read since it was last saved or dropped. Comments and the DOCTYPE leave it alone.
    std::string buffer_;
};

Result<WorkTree> Reader::read() {
    const std::string_view text = text_;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '<') {
            const std::size_t next = std::min(text.find('<', at), text.size());
            buffer_.append(text.substr(at, next - at));
            at = next;
            continue;
        }
        // Gives NUL beyond the end, so a "<" that ends the text goes to `read_opening_tag` and
        // fails there as an unclosed tag.
        const auto char_at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
        const char c1 = char_at(at + 1);
        const char c2 = char_at(at + 2);
        const char c3 = char_at(at + 3);
        Result<std::size_t> next = at;
        if (c1 == '/') {
            next = read_closing_tag(at);
        } else if (c1 == '?') {
            next = read_processing_instruction(at);
        } else if (c1 == '!' && c2 == '[') {
            next = read_cdata(at);
        } else if (c1 == '!' && c2 == 'D') {
            next = read_doctype_declaration(at);
        } else if (c1 == '!' && c2 == '-' && c3 == '-') {
            next = read_comment(at);
        } else {
            next = read_opening_tag(at);
        }
        if (!next) {
            return fail(next.error());
        }
        at = *next;
    }
    // The path is built first because it reads names from the list that the next line moves away.
    std::vector<std::string> path = open_path();
    return WorkTree{std::move(elements_), std::move(path)};
}

// The tag's name is not compared with the open element: in "<a><b></a>" the closing tag ends "b",
// and "a" stays open.
Result<std::size_t> Reader::read_closing_tag(std::size_t at) {
    const std::size_t close = text_.find('>', at);
    if (close == std::string::npos) {
        return fail(std::string("Closing Tag is not closed."));
    }
    // Without a current element `save_text` would fail on buffered text. Skipping it lets surplus
    // closing tags pass, and the text before them is dropped by the clearing below.
    if (current_) {
        if (auto saved = save_text(); !saved) {
            return fail(saved.error());
        }
    }
    if (parents_.empty()) {
        // In "</a><b/>" the first tag leads here, and adding "b" then fails with
        // `no_current_for_child`.
        current_.reset();
    } else {
        current_ = parents_.back();
        parents_.pop_back();
    }
    buffer_.clear();
    return close + 1;
}

Result<std::size_t> Reader::read_processing_instruction(std::size_t at) {
    const auto tag = read_tag_expression(text_, at, "?>", scratch_);
    if (!tag) {
        return fail(std::string("Pi Tag is not closed."));
    }
    // Text in front of the instruction is saved before the instruction is added, so that the
    // children keep document order.
    if (auto saved = save_text(); !saved) {
        return fail(saved.error());
    }
    // The attributes are read even when they are to be ignored, because the version decides how
    // control character references are treated in the text that follows.
    auto attributes = build_attributes(tag->tag_exp, AttributeMode::processing_instruction);
    if (!attributes) {
        return fail(attributes.error());
    }
    if (*attributes) {
        const JsValue* version = js_find_property(**attributes, "@_version");
        entities_.set_xml11(version != nullptr && version->to_number() == 1.1);
    }
    WorkElement element{std::string(tag->tag_name), {}, std::nullopt};
    // An instruction has one empty text as its only child.
    element.children.emplace_back(JsValue(std::string()));
    if (tag->tag_name != tag->tag_exp && !options_.ignore_attributes) {
        element.attributes = std::move(*attributes);
    }
    if (auto added = add_child(std::move(element)); !added) {
        return fail(added.error());
    }
    return tag->close_index + 2;
}

Result<std::size_t> Reader::read_cdata(std::size_t at) {
    const std::size_t close = text_.find("]]>", at);
    if (close == std::string::npos) {
        return fail(std::string("CDATA is not closed."));
    }
    // "<![" and six unchecked characters, as in "<![CDATA[".
    const std::size_t content_start = step_forward(text_, at, 9);
    // In "<![]]>" the close is found at offset 3 while the nine steps run to the end at 6; the
    // comparison turns that into empty content instead of a negative length.
    const std::string_view content =
        content_start < close ? std::string_view(text_).substr(content_start, close - content_start) : "";
    if (auto saved = save_text(); !saved) {
        return fail(saved.error());
    }
    if (!current_) {
        return fail(std::string(no_current_for_cdata));
    }
    // CDATA keeps its outer white space and its "&" as written, but the value may still be typed.
    auto value = parse_text_value(content, true, true);
    if (!value) {
        return fail(value.error());
    }
    // An empty section still adds a child, an empty text, whereas an empty text run adds none.
    elements_[*current_].children.emplace_back(value->has_value() ? std::move(**value)
                                                                  : JsValue(std::string()));
    return close + 3;
}

Result<std::size_t> Reader::read_comment(std::size_t at) {
    // The search starts after "<!--", so the dashes of the opening cannot also close it, as in
    // "<!-->". Since the buffer is not touched, "a<!--x-->b" becomes the single text "ab".
    const std::size_t close = text_.find("-->", at + 4);
    if (close == std::string::npos) {
        return fail(std::string("Comment is not closed."));
    }
    return close + 3;
}

Result<std::size_t> Reader::read_doctype_declaration(std::size_t at) {
    auto doctype = read_doctype(text_, at);
    if (!doctype) {
        return fail(doctype.error());
    }
    // Buffered text is not saved first. References in it are replaced only when it is saved, and
    // so by the entities set here.
    entities_.set_entities(std::move(doctype->entities));
    return doctype->end + 1;
}

Result<std::size_t> Reader::read_opening_tag(std::size_t at) {
    auto tag = read_tag_expression(text_, at, ">", scratch_);
    if (!tag) {
        const std::string_view text = text_;
        // The quoted context has up to 50 characters before the "<" and up to 50 from it onward,
        // cut at whole characters.
        const std::size_t from = step_back(text, at, context_characters);
        const std::size_t to = step_forward(text, at, context_characters);
        return fail("Opening tag is not closed at position " +
                    std::to_string(character_count(text.substr(0, at))) + ". Context: \"" +
                    std::string(text.substr(from, to - from)) + "\"");
    }
    auto name = sanitize_name(tag->tag_name);
    if (!name) {
        return fail(name.error());
    }
    // An element of this name would share its key with its parent's text in the converted value.
    if (*name == text_key) {
        return fail("Invalid tag name: " + *name);
    }
    // Text directly in the document is not saved before an opening tag, so in "x<a/>" the "x" is
    // dropped when the buffer is cleared below.
    if (current_ && !buffer_.empty() && *current_ != 0) {
        if (auto saved = save_text(); !saved) {
            return fail(saved.error());
        }
    }
    std::string_view expression = tag->tag_exp;
    const bool self_closing = !expression.empty() && expression.back() == '/';
    if (self_closing) {
        // In "<a/>" there is no white space and the slash is part of the name "a/"; in "<a
        // x='1'/>" it ends the expression and only has to be cut off there.
        if (name->ends_with('/')) {
            name->pop_back();
            expression = *name;
        } else {
            expression.remove_suffix(1);
        }
    }
    std::optional<JsObject> attributes;
    // For a tag without white space the expression is the name itself, so there are no attributes
    // to look for. If the name was changed by `sanitize_name`, the search runs but finds no "=".
    if (expression != *name) {
        auto built = build_attributes(expression, AttributeMode::element);
        if (!built) {
            return fail(built.error());
        }
        attributes = std::move(*built);
    }
    if (self_closing) {
        // The name is checked again because the slash hid it the first time: "constructor/" passes
        // the first check, and only "constructor" is refused.
        auto checked = sanitize_name(*name);
        if (!checked) {
            return fail(checked.error());
        }
        if (auto added = add_child(WorkElement{std::move(*checked), {}, std::move(attributes)}); !added) {
            return fail(added.error());
        }
    } else {
        // The limit on open elements also bounds how deep `build_tree` recurses.
        if (parents_.size() >= max_nesting) {
            return fail(std::string("Maximum nested tags exceeded"));
        }
        // The old current element goes on the stack, the new one is added as its child, and only
        // then becomes current itself.
        parents_.push_back(current_);
        auto added = add_child(WorkElement{std::move(*name), {}, std::move(attributes)});
        if (!added) {
            return fail(added.error());
        }
        current_ = *added;
    }
    buffer_.clear();
    return tag->close_index + 1;
}

std::vector<std::string> Reader::open_path() const {
    std::vector<std::size_t> open;
    // The first entry is always the document, which has no place in the path. For "<a><b>" the
    // stack holds 0 and the index of "a", and the current element adds "b".
    for (std::size_t i = 1; i < parents_.size(); ++i) {
        open.push_back(*parents_[i]);
    }
    if (current_ && *current_ != 0) {
        open.push_back(*current_);
    }
    std::vector<std::string> path;
    for (const std::size_t index : open) {
        // A prefixed name repeats its prefix in its segment ("p:item" gives "p:p:item"), unless the prefix
        // is "xmlns".
        const std::string& name = elements_[index].name;
        const std::size_t colon = name.find(':');
        const bool prefixed = colon != std::string::npos && colon != 0 && name.substr(0, colon) != "xmlns";
        path.push_back(prefixed ? name.substr(0, colon) + ":" + name : name);
    }
    return path;
}

Result<std::size_t> Reader::add_child(WorkElement element) {
    if (!current_) {
        return fail(std::string(no_current_for_child));
    }
    const std::size_t index = elements_.size();
    elements_.push_back(std::move(element));
    // The parent is looked up only after `push_back`, which may have moved the list and would
    // leave an earlier reference dangling.
    elements_[*current_].children.emplace_back(index);
    return index;
}

Result<void> Reader::save_text() {
    if (buffer_.empty()) {
        return {};
    }
    if (!current_) {
        return fail(std::string(no_current_for_text));
    }
    auto value = parse_text_value(buffer_, false, false);
    if (!value) {
        return fail(value.error());
    }
    // No child is added for blank text under `trim_values`, nor for text left empty because its
    // references were removed, as with "&#0;". A number or boolean has no text and is always
    // added.
    if (*value) {
        const std::string* text = (*value)->str();
        if (text == nullptr || !text->empty()) {
            elements_[*current_].children.emplace_back(std::move(**value));
        }
    }
    buffer_.clear();
    return {};
}

Result<std::optional<JsValue>> Reader::parse_text_value(std::string_view text, bool keep_untrimmed,
                                                        bool raw) {
    if (options_.trim_values && !keep_untrimmed) {
        text = js::trim(text);
    }
    if (text.empty()) {
        return std::optional<JsValue>();
    }
    // Declared outside the block because `text` is made to view it until the end of the function.
    std::string replaced;
    if (!raw && text.find('&') != std::string_view::npos) {
        auto result = entities_.replace(text);
        if (!result) {
            return fail(result.error());
        }
        replaced = std::move(*result);
        text = replaced;
    }
    // Without trimming, text with white space at either end stays text: " 12" is never typed,
    // while "12" goes on to `parse_value`.
    if (!options_.trim_values && js::trim(text) != text) {
        return std::optional<JsValue>(JsValue::from_str(text));
    }
    return std::optional<JsValue>(parse_value(text, options_.parse_tag_value));
}

// Collects name="value" pairs and skips whatever does not fit that form, without failing. The only
// failure comes from entity expansion.
Result<std::optional<JsObject>> Reader::build_attributes(std::string_view text, AttributeMode mode) {
    if (mode == AttributeMode::element && options_.ignore_attributes) {
        return std::optional<JsObject>();
    }
    // Also sets `next` to the offset after the character at `at`, which the loops use to advance
    // by whole characters.
    const auto is_separator = [&](std::size_t at, std::size_t& next) {
        next = at;
        const char32_t c = unicode::next_code_point(text, next);
        return c == '=' || js::is_whitespace(c);
    };
    const auto skip_whitespace = [&](std::size_t at) {
        std::size_t next = at;
        while (at < text.size() && js::is_whitespace(unicode::next_code_point(text, next))) {
            at = next;
        }
        return at;
    };
    AttributeSet attributes;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = at;
        if (is_separator(at, next)) {
            at = next;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !is_separator(end, next)) {
            end = next;
        }
        const std::string_view name = text.substr(at, end - at);
        // If no quoted value follows, reading resumes right after this name. In "a = b='1'" the
        // "=" is followed by "b" and not by a quote, so "a" is skipped and "b" is still read.
        at = end;
        std::size_t probe = skip_whitespace(end);
        if (probe >= text.size() || text[probe] != '=') {
            continue;
        }
        probe = skip_whitespace(probe + 1);
        if (probe >= text.size() || (text[probe] != '"' && text[probe] != '\'')) {
            continue;
        }
        // Only the same kind of quote ends the value, so the other kind may stand inside it.
        const std::size_t close = text.find(text[probe], probe + 1);
        if (close == std::string_view::npos) {
            continue;
        }
        std::string_view raw = text.substr(probe + 1, close - probe - 1);
        at = close + 1;
        if (options_.trim_values) {
            raw = js::trim(raw);
        }
        if (raw.find('&') == std::string_view::npos) {
            attributes.set(name, parse_value(raw, options_.parse_attribute_value));
            continue;
        }
        auto replaced = entities_.replace(raw);
        if (!replaced) {
            return fail(replaced.error());
        }
        // Typing sees the replaced text: with decoding on, "&#49;2" reaches `parse_value` as "12".
        attributes.set(name, parse_value(*replaced, options_.parse_attribute_value));
    }
    return attributes.take();
}

// The children of one working element as owned nodes, moved out of the working form.
std::vector<XmlNode> build_tree(std::vector<WorkElement>& elements, std::size_t index) {
    std::vector<XmlNode> nodes;
    // The list is taken out of the element first, so the recursion below never touches a list that
    // is being walked. `elements` itself does not grow here, which keeps the reference to the
    // child valid across the recursive call.
    std::vector<WorkChild> children = std::move(elements[index].children);
    nodes.reserve(children.size());
    for (WorkChild& child : children) {
        if (JsValue* value = std::get_if<JsValue>(&child)) {
            nodes.emplace_back(std::move(*value));
            continue;
        }
        const std::size_t child_index = std::get<std::size_t>(child);
        WorkElement& element = elements[child_index];
        XmlElement built{std::move(element.name), {}, std::move(element.attributes)};
        // Each index was given to one parent by `add_child`, so no element is moved from twice.
        built.children = build_tree(elements, child_index);
        nodes.emplace_back(std::move(built));
    }
    return nodes;
}

}  // namespace

Result<WorkTree> read_work_tree(std::string_view xml, const XmlReaderOptions& options) {
    // Empty input is a document without children, not a failure.
    if (xml.empty()) {
        return WorkTree{{WorkElement{"!xml", {}, std::nullopt}}, {}};
    }
    // The reader only views this text, so it has to live until `read` returns.
    const std::optional<std::string> prepared = prepare_text(xml);
    return Reader(prepared ? std::string_view(*prepared) : xml, options).read();
}

Result<ReadResult> read_nodes(std::string_view xml, const XmlReaderOptions& options) {
    auto tree = read_work_tree(xml, options);
    if (!tree) {
        return fail(tree.error());
    }
    // Only the children of the document entry are returned; its own name "!xml" is left behind.
    return ReadResult{build_tree(tree->elements, 0), std::move(tree->open_path)};
}

// Names are compared whole and with case. A reserved name fails the read, a shadowing one gets two
// underscores in front ("toString" becomes "__toString"), and others come back unchanged.
Result<std::string> sanitize_name(std::string_view name) {
    static constexpr std::string_view reserved[] = {"__proto__", "constructor", "prototype"};
    static constexpr std::string_view shadowing[] = {
        "hasOwnProperty",   "toString",         "valueOf",          "__defineGetter__",
        "__defineSetter__", "__lookupGetter__", "__lookupSetter__",
    };
    for (const std::string_view word : reserved) {
        if (name == word) {
            return fail("[SECURITY] Invalid name: \"" + std::string(name) +
                        "\" is a reserved JavaScript keyword that could cause prototype pollution");
        }
    }
    for (const std::string_view word : shadowing) {
        if (name == word) {
            return "__" + std::string(name);
        }
    }
    return std::string(name);
}

}  // namespace zorvi::xml
