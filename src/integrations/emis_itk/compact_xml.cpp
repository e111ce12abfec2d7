#include "integrations/emis_itk/compact_xml.h"

// GCC 12 sees a null pointer in the JSON library's move assignment where there is none.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <optional>
#include <utility>
#include <vector>

#include "base/text_case.h"
#include "base/unicode.h"
#include "integrations/emis_pipes/named_entities.h"
#include "js/text.h"

namespace zorvi::emis_itk {
namespace {

bool is_space(char16_t c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}
bool is_quote(char16_t c) {
    return c == u'"' || c == u'\'';
}
bool is_name_start(char16_t c) {
    return c == u':' || c == u'_' || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
}
bool is_name_body(char16_t c) {
    return is_name_start(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

std::string utf8(std::u16string_view units) {
    return unicode::utf16_to_utf8(units);
}

enum class State {
    begin,
    begin_space,
    text,
    text_reference,
    after_lt,
    declaration,
    declaration_quoted,
    doctype,
    doctype_quoted,
    doctype_subset,
    doctype_subset_quoted,
    comment,
    comment_ending,
    comment_ended,
    cdata,
    cdata_ending,
    cdata_ending_2,
    instruction_name,
    instruction_body,
    instruction_ending,
    open_tag,
    open_tag_slash,
    attribute,
    attribute_name,
    attribute_name_saw_white,
    attribute_value,
    attribute_value_quoted,
    attribute_value_closed,
    attribute_value_unquoted,
    attribute_reference_quoted,
    attribute_reference_unquoted,
    close_tag,
    close_tag_saw_white,
};

// Adds a value under a key as the builder does: a new key is appended, a repeated one becomes a list, an
// empty text is replaced.
void add_value(Json& record, const std::string& key, Json value) {
    auto found = record.find(key);
    if (found == record.end()) {
        record.emplace(key, std::move(value));
    } else if (found->is_array()) {
        found->push_back(std::move(value));
    } else if (found->is_string() && found->get_ref<const std::string&>().empty()) {
        *found = std::move(value);
    } else {
        Json both = Json::array();
        both.push_back(std::move(*found));
        both.push_back(std::move(value));
        *found = std::move(both);
    }
}

// The attributes of an XML declaration's body: name, optional blanks, "=", optional blanks, then a value
// in double quotes, in apostrophes, or of letters, digits and "_".
Json declaration_attributes(std::string_view body) {
    Json attributes = Json::object();
    auto is_name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == ':' || c == '-';
    };
    auto is_word_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    auto is_blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t at = 0;
    while (at < body.size()) {
        // The next match starts at the first place where one can start.
        std::size_t start = at;
        bool matched = false;
        for (; start < body.size() && !matched; ++start) {
            if (!is_name_char(body[start]))
                continue;
            std::size_t p = start;
            while (p < body.size() && is_name_char(body[p]))
                ++p;
            const std::string name(body.substr(start, p - start));
            while (p < body.size() && is_blank(body[p]))
                ++p;
            if (p >= body.size() || body[p] != '=')
                continue;
            ++p;
            while (p < body.size() && is_blank(body[p]))
                ++p;
            std::string value;
            if (p < body.size() && (body[p] == '"' || body[p] == '\'')) {
                const char quote = body[p];
                const auto close = body.find(quote, p + 1);
                if (close == std::string_view::npos)
                    continue;
                value = std::string(body.substr(p + 1, close - p - 1));
                p = close + 1;
            } else {
                const std::size_t word = p;
                while (p < body.size() && is_word_char(body[p]))
                    ++p;
                if (p == word)
                    continue;
                value = std::string(body.substr(word, p - word));
            }
            while (p < body.size() && is_blank(body[p]))
                ++p;
            if (!value.empty())
                attributes[name] = value;
            at = p;
            matched = true;
        }
        if (!matched)
            break;
    }
    return attributes;
}

class CompactReader {
  public:
    explicit CompactReader(std::string_view text) : units_(unicode::utf8_to_utf16(text)) {
        records_.push_back(Json::object());
    }

    Result<Json, std::string> read() {
        for (position_ = 0; position_ < units_.size(); ++position_) {
            step(units_[position_]);
            if (depth_fault_)
                return fail(std::move(*fault_));
        }
        at_end_ = true;
        flush_text();
        check_buffers();
        if (fault_)
            return fail(std::move(*fault_));
        if (!open_.empty())
            return fail(circular_text());
        return std::move(records_.front());
    }

  private:
    struct Tag {
        std::string name;
        std::vector<std::pair<std::string, std::string>> attributes;
    };

    void count(char16_t c) {
        if (c == u'\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
        current_ = c;
    }

    void fault(std::string_view message) {
        std::string text(message);
        text += "\nLine: " + std::to_string(line_) + "\nColumn: " + std::to_string(column_) + "\nChar: ";
        if (!at_end_ && !(current_ >= 0xD800 && current_ <= 0xDFFF))
            text += utf8(std::u16string_view(&current_, 1));
        fault_ = std::move(text);
    }

    void flush_text() {
        if (text_node_.empty())
            return;
        const std::string text = utf8(text_node_);
        text_node_.clear();
        if (js::trim(text).empty())
            return;
        add_value(records_.back(), "_text", text);
    }

    void open_tag_now(bool self_closing) {
        saw_root_ = true;
        flush_text();
        if (open_.size() >= max_compact_xml_depth) {
            fault("Max depth exceeded");
            depth_fault_ = true;
            return;
        }
        Json record = Json::object();
        if (!tag_.attributes.empty()) {
            Json attributes = Json::object();
            for (auto& [name, value] : tag_.attributes)
                attributes[name] = value;
            record.emplace("_attributes", std::move(attributes));
        }
        records_.push_back(std::move(record));
        open_.push_back(tag_.name);
        if (self_closing) {
            close_innermost();
        } else {
            tag_name_.clear();
            state_ = State::text;
        }
        attribute_name_.clear();
        attribute_value_.clear();
    }

    void close_innermost() {
        Json record = std::move(records_.back());
        records_.pop_back();
        const std::string name = std::move(open_.back());
        open_.pop_back();
        add_value(records_.back(), name, std::move(record));
        if (open_.empty())
            closed_root_ = true;
    }

    void close_tag_now() {
        const std::string name = utf8(tag_name_);
        std::size_t found = open_.size();
        while (found > 0 && open_[found - 1] != name) {
            fault("Unexpected close tag");
            --found;
        }
        if (found == 0) {
            fault("Unmatched closing tag: " + name);
            text_node_ += u"</" + tag_name_ + u">";
        } else {
            flush_text();
            while (open_.size() >= found)
                close_innermost();
        }
        tag_name_.clear();
        attribute_name_.clear();
        attribute_value_.clear();
        state_ = State::text;
    }

    void add_attribute() {
        const std::string name = utf8(attribute_name_);
        bool seen = false;
        for (const auto& attribute : tag_.attributes)
            seen = seen || attribute.first == name;
        if (!seen)
            tag_.attributes.emplace_back(name, utf8(attribute_value_));
        attribute_name_.clear();
        attribute_value_.clear();
    }

    void start_tag() { tag_ = Tag{utf8(tag_name_), {}}; }

    std::u16string decode_reference() {
        const std::string name = utf8(entity_);
        auto character = emis_pipes::named_entity(name);
        const std::string lower = text_case::to_lower(name);
        if (!character)
            character = emis_pipes::named_entity(lower);
        if (character) {
            std::string out;
            unicode::append_utf8(out, *character);
            return unicode::utf8_to_utf16(out);
        }
        std::string_view digits = lower;
        int base = 10;
        if (digits.starts_with("#x")) {
            base = 16;
            digits.remove_prefix(2);
        } else if (digits.starts_with("#")) {
            digits.remove_prefix(1);
        } else {
            digits = {};
        }
        // The number must read back as written once its leading zeros are gone, however many there are, so
        // zero, signs and other characters fail; so does anything beyond the last code point.
        std::size_t first = 0;
        while (first < digits.size() && digits[first] == '0')
            ++first;
        std::uint64_t value = 0;
        bool valid = first < digits.size();
        for (const char c : digits.substr(first)) {
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            if (digit < 0) {
                valid = false;
                break;
            }
            value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
            if (value > 0x10FFFF) {
                valid = false;
                break;
            }
        }
        if (!valid) {
            fault("Invalid character entity");
            return u"&" + entity_ + u";";
        }
        if (value >= 0xD800 && value <= 0xDFFF)
            return std::u16string(1, static_cast<char16_t>(value));
        std::string out;
        unicode::append_utf8(out, static_cast<char32_t>(value));
        return unicode::utf8_to_utf16(out);
    }

    void reference_step(char16_t c, std::u16string& target, State back) {
        if (c == u';') {
            target += decode_reference();
            entity_.clear();
            state_ = back;
        } else if (entity_.empty() ? is_name_start(c) || c == u'#' : is_name_body(c) || c == u'#') {
            entity_ += c;
        } else {
            fault("Invalid character in entity name");
            target += u"&" + entity_ + std::u16string(1, c);
            entity_.clear();
            state_ = back;
        }
    }

    void step(char16_t c) {
        count(c);
        switch (state_) {
            case State::begin:
                state_ = State::begin_space;
                if (c == 0xFEFF)
                    return;
                return step_begin_space(c);
            case State::begin_space:
                return step_begin_space(c);
            case State::text:
                return step_text(c);
            case State::text_reference:
                return reference_step(c, text_node_, State::text);
            case State::after_lt:
                return step_after_lt(c);
            case State::declaration:
                return step_declaration(c);
            case State::declaration_quoted:
                if (c == quote_) {
                    quote_ = 0;
                    state_ = State::declaration;
                }
                sgml_declaration_ += c;
                return;
            case State::doctype:
                if (c == u'>') {
                    flush_text();
                    std::string text = utf8(doctype_);
                    if (text.starts_with(' '))
                        text.erase(0, 1);
                    records_.back()["_doctype"] = text;
                    doctype_state_ = Doctype::finished;
                    state_ = State::text;
                } else {
                    doctype_ += c;
                    if (c == u'[')
                        state_ = State::doctype_subset;
                    else if (is_quote(c))
                        quote_ = c, state_ = State::doctype_quoted;
                }
                return;
            case State::doctype_quoted:
                doctype_ += c;
                if (c == quote_)
                    quote_ = 0, state_ = State::doctype;
                return;
            case State::doctype_subset:
                if (c == u']') {
                    doctype_ += c;
                    state_ = State::doctype;
                } else if (c == u'<') {
                    state_ = State::after_lt;
                } else {
                    if (is_quote(c))
                        quote_ = c, state_ = State::doctype_subset_quoted;
                    if (doctype_state_ == Doctype::collecting)
                        doctype_ += c;
                }
                return;
            case State::doctype_subset_quoted:
                doctype_ += c;
                if (c == quote_)
                    quote_ = 0, state_ = State::doctype_subset;
                return;
            case State::comment:
                if (c == u'-')
                    state_ = State::comment_ending;
                else
                    comment_ += c;
                return;
            case State::comment_ending:
                if (c == u'-') {
                    if (!comment_.empty()) {
                        flush_text();
                        add_value(records_.back(), "_comment", utf8(comment_));
                    }
                    comment_.clear();
                    state_ = State::comment_ended;
                } else {
                    comment_ += u'-';
                    comment_ += c;
                    state_ = State::comment;
                }
                return;
            case State::comment_ended:
                if (c == u'>') {
                    state_ = doctype_state_ == Doctype::collecting && !doctype_.empty()
                                 ? State::doctype_subset
                                 : State::text;
                } else {
                    fault("Malformed comment");
                    comment_ += u"--";
                    comment_ += c;
                    state_ = State::comment;
                }
                return;
            case State::cdata:
                if (c == u']') {
                    state_ = State::cdata_ending;
                } else {
                    const std::size_t end = units_.find(u']', position_);
                    const std::size_t stop = end == std::u16string::npos ? units_.size() : end;
                    cdata_.append(units_, position_, stop - position_);
                    for (std::size_t i = position_ + 1; i < stop; ++i)
                        count(units_[i]);
                    position_ = stop - 1;
                }
                return;
            case State::cdata_ending:
                if (c == u']') {
                    state_ = State::cdata_ending_2;
                } else {
                    cdata_ += u']';
                    cdata_ += c;
                    state_ = State::cdata;
                }
                return;
            case State::cdata_ending_2:
                if (c == u'>') {
                    if (!cdata_.empty()) {
                        flush_text();
                        add_value(records_.back(), "_cdata", utf8(cdata_));
                    }
                    cdata_.clear();
                    state_ = State::text;
                } else if (c == u']') {
                    cdata_ += u']';
                } else {
                    cdata_ += u"]]";
                    cdata_ += c;
                    state_ = State::cdata;
                }
                return;
            case State::instruction_name:
                if (is_space(c))
                    state_ = State::instruction_body;
                else if (c == u'?')
                    state_ = State::instruction_ending;
                else
                    instruction_name_ += c;
                return;
            case State::instruction_body:
                if (instruction_body_.empty() && is_space(c))
                    return;
                if (c == u'?')
                    state_ = State::instruction_ending;
                else
                    instruction_body_ += c;
                return;
            case State::instruction_ending:
                if (c == u'>') {
                    instruction();
                    state_ = State::text;
                } else {
                    instruction_body_ += u'?';
                    instruction_body_ += c;
                    state_ = State::instruction_body;
                }
                return;
            case State::open_tag:
                if (is_name_body(c)) {
                    tag_name_ += c;
                    return;
                }
                start_tag();
                if (c == u'>')
                    open_tag_now(false);
                else if (c == u'/')
                    state_ = State::open_tag_slash;
                else if (is_space(c))
                    state_ = State::attribute;
                else
                    fault("Invalid character in tag name"), state_ = State::attribute;
                return;
            case State::open_tag_slash:
                if (c == u'>') {
                    open_tag_now(true);
                    tag_name_.clear();
                    state_ = State::text;
                } else {
                    fault("Forward-slash in opening tag not followed by >");
                    state_ = State::attribute;
                }
                return;
            case State::attribute:
                if (is_space(c))
                    return;
                if (c == u'>')
                    open_tag_now(false);
                else if (c == u'/')
                    state_ = State::open_tag_slash;
                else if (is_name_start(c))
                    attribute_name_ = std::u16string(1, c), attribute_value_.clear(),
                    state_ = State::attribute_name;
                else
                    fault("Invalid attribute name");
                return;
            case State::attribute_name:
                if (c == u'=') {
                    state_ = State::attribute_value;
                } else if (c == u'>') {
                    fault("Attribute without value");
                    attribute_value_ = attribute_name_;
                    add_attribute();
                    open_tag_now(false);
                } else if (is_space(c)) {
                    state_ = State::attribute_name_saw_white;
                } else if (is_name_body(c)) {
                    attribute_name_ += c;
                } else {
                    fault("Invalid attribute name");
                }
                return;
            case State::attribute_name_saw_white:
                if (c == u'=') {
                    state_ = State::attribute_value;
                } else if (!is_space(c)) {
                    fault("Attribute without value");
                    set_empty_attribute();
                    if (c == u'>')
                        open_tag_now(false);
                    else if (is_name_start(c))
                        attribute_name_ = std::u16string(1, c), state_ = State::attribute_name;
                    else
                        fault("Invalid attribute name"), state_ = State::attribute;
                }
                return;
            case State::attribute_value:
                if (is_space(c))
                    return;
                if (is_quote(c)) {
                    quote_ = c;
                    state_ = State::attribute_value_quoted;
                } else {
                    fault("Unquoted attribute value");
                    attribute_value_ = std::u16string(1, c);
                    state_ = State::attribute_value_unquoted;
                }
                return;
            case State::attribute_value_quoted:
                if (c == quote_) {
                    add_attribute();
                    quote_ = 0;
                    state_ = State::attribute_value_closed;
                } else if (c == u'&') {
                    state_ = State::attribute_reference_quoted;
                } else {
                    attribute_value_ += c;
                }
                return;
            case State::attribute_value_closed:
                if (is_space(c)) {
                    state_ = State::attribute;
                } else if (c == u'>') {
                    open_tag_now(false);
                } else if (c == u'/') {
                    state_ = State::open_tag_slash;
                } else if (is_name_start(c)) {
                    fault("No whitespace between attributes");
                    attribute_name_ = std::u16string(1, c);
                    attribute_value_.clear();
                    state_ = State::attribute_name;
                } else {
                    fault("Invalid attribute name");
                }
                return;
            case State::attribute_value_unquoted:
                if (is_space(c) || c == u'>') {
                    add_attribute();
                    if (c == u'>')
                        open_tag_now(false);
                    else
                        state_ = State::attribute;
                } else if (c == u'&') {
                    state_ = State::attribute_reference_unquoted;
                } else {
                    attribute_value_ += c;
                }
                return;
            case State::attribute_reference_quoted:
                return reference_step(c, attribute_value_, State::attribute_value_quoted);
            case State::attribute_reference_unquoted:
                return reference_step(c, attribute_value_, State::attribute_value_unquoted);
            case State::close_tag:
                if (tag_name_.empty()) {
                    if (is_space(c))
                        return;
                    if (is_name_start(c))
                        tag_name_ = std::u16string(1, c);
                    else
                        fault("Invalid tagname in closing tag.");
                    return;
                }
                if (c == u'>') {
                    close_tag_now();
                } else if (is_name_body(c)) {
                    tag_name_ += c;
                } else {
                    if (!is_space(c))
                        fault("Invalid tagname in closing tag");
                    state_ = State::close_tag_saw_white;
                }
                return;
            case State::close_tag_saw_white:
                if (is_space(c))
                    return;
                if (c == u'>')
                    close_tag_now();
                else
                    fault("Invalid characters in closing tag");
                return;
        }
    }

    void set_empty_attribute() {
        const std::string name = utf8(attribute_name_);
        bool found = false;
        for (auto& attribute : tag_.attributes) {
            if (attribute.first == name)
                attribute.second.clear(), found = true;
        }
        if (!found)
            tag_.attributes.emplace_back(name, "");
        attribute_name_.clear();
        attribute_value_.clear();
    }

    void step_begin_space(char16_t c) {
        if (is_space(c))
            return;
        if (c == u'<') {
            state_ = State::after_lt;
            spaces_after_lt_ = 0;
            return;
        }
        fault("Non-whitespace before first tag.");
        text_node_ = std::u16string(1, c);
        state_ = State::text;
    }

    void step_text(char16_t c) {
        if (saw_root_ && !closed_root_ && c != u'<' && c != u'&') {
            // Plain text inside the root is taken as one run.
            std::size_t stop = position_;
            while (stop < units_.size() && units_[stop] != u'<' && units_[stop] != u'&')
                ++stop;
            text_node_.append(units_, position_, stop - position_);
            for (std::size_t i = position_ + 1; i < stop; ++i)
                count(units_[i]);
            position_ = stop - 1;
            return;
        }
        if (c == u'<') {
            state_ = State::after_lt;
            spaces_after_lt_ = 0;
            return;
        }
        if (!is_space(c) && (!saw_root_ || closed_root_))
            fault("Text data outside of root node.");
        if (c == u'&')
            state_ = State::text_reference;
        else
            text_node_ += c;
    }

    void step_after_lt(char16_t c) {
        if (c == u'!') {
            sgml_declaration_.clear();
            state_ = State::declaration;
        } else if (is_space(c)) {
            ++spaces_after_lt_;
        } else if (is_name_start(c)) {
            tag_name_ = std::u16string(1, c);
            state_ = State::open_tag;
        } else if (c == u'/') {
            tag_name_.clear();
            state_ = State::close_tag;
        } else if (c == u'?') {
            instruction_name_.clear();
            instruction_body_.clear();
            state_ = State::instruction_name;
        } else {
            fault("Unencoded <");
            text_node_ += u'<';
            text_node_.append(spaces_after_lt_, u' ');
            text_node_ += c;
            state_ = State::text;
        }
    }

    void step_declaration(char16_t c) {
        const std::u16string with = sgml_declaration_ + c;
        std::string upper = text_case::ascii_upper(utf8(with));
        if (with == u"--") {
            sgml_declaration_.clear();
            comment_.clear();
            state_ = State::comment;
        } else if (doctype_state_ == Doctype::collecting && !doctype_.empty() && !sgml_declaration_.empty()) {
            doctype_ += u"<!" + sgml_declaration_ + c;
            sgml_declaration_.clear();
            state_ = State::doctype_subset;
        } else if (upper == "[CDATA[") {
            flush_text();
            sgml_declaration_.clear();
            cdata_.clear();
            state_ = State::cdata;
        } else if (upper == "DOCTYPE") {
            if (doctype_state_ == Doctype::finished ||
                (doctype_state_ == Doctype::collecting && !doctype_.empty()) || saw_root_)
                fault("Inappropriately located doctype declaration");
            doctype_state_ = Doctype::collecting;
            doctype_.clear();
            sgml_declaration_.clear();
            state_ = State::doctype;
        } else if (c == u'>') {
            flush_text();
            sgml_declaration_.clear();
            state_ = State::text;
        } else if (is_quote(c)) {
            sgml_declaration_ += c;
            quote_ = c;
            state_ = State::declaration_quoted;
        } else {
            sgml_declaration_ += c;
        }
    }

    void instruction() {
        flush_text();
        const std::string target = utf8(instruction_name_);
        const std::string body = utf8(instruction_body_);
        instruction_name_.clear();
        instruction_body_.clear();
        Json& record = records_.back();
        if (text_case::ascii_lower(target) == "xml") {
            const Json attributes = declaration_attributes(body);
            Json declaration = Json::object();
            if (!attributes.empty())
                declaration["_attributes"] = attributes;
            record["_declaration"] = std::move(declaration);
            return;
        }
        add_value(record, "_instruction", Json{{target, body}});
    }

    void check_buffers() {
        if (units_.size() < 65'536)
            return;
        const std::pair<std::string_view, const std::u16string*> buffers[] = {
            {"comment", &comment_},
            {"sgmlDecl", &sgml_declaration_},
            {"textNode", &text_node_},
            {"tagName", &tag_name_},
            {"doctype", &doctype_},
            {"procInstName", &instruction_name_},
            {"procInstBody", &instruction_body_},
            {"entity", &entity_},
            {"attribName", &attribute_name_},
            {"attribValue", &attribute_value_},
            {"cdata", &cdata_},
        };
        for (const auto& [name, buffer] : buffers) {
            if (buffer->size() <= 65'536)
                continue;
            if (name == "cdata") {
                add_value(records_.back(), "_cdata", utf8(cdata_));
                cdata_.clear();
            } else if (name == "textNode") {
                flush_text();
            } else {
                fault("Max buffer length exceeded: " + std::string(name));
            }
        }
    }

    std::string circular_text() const {
        // The outermost open element hangs from the container, which is the first record to name it.
        const std::string& name = open_.front();
        const Json& container = records_.front();
        std::string text =
            "Converting circular structure to JSON\n    --> starting at object with constructor 'Object'\n";
        const auto found = container.find(name);
        if (found != container.end()) {
            const std::size_t index = found->is_array() ? found->size() : 1;
            text += "    |     property '" + name + "' -> object with constructor 'Array'\n    |     index " +
                    std::to_string(index) + " -> object with constructor 'Object'\n";
        } else {
            text += "    |     property '" + name + "' -> object with constructor 'Object'\n";
        }
        text += "    --- property '_parent' closes the circle";
        return text;
    }

    enum class Doctype { never, collecting, finished };

    std::u16string units_;
    std::size_t position_ = 0;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
    char16_t current_ = 0;
    bool at_end_ = false;
    State state_ = State::begin;
    char16_t quote_ = 0;
    std::size_t spaces_after_lt_ = 0;
    bool saw_root_ = false;
    bool closed_root_ = false;
    bool depth_fault_ = false;
    Doctype doctype_state_ = Doctype::never;
    std::optional<std::string> fault_;
    std::u16string comment_, sgml_declaration_, text_node_, tag_name_, doctype_, instruction_name_,
        instruction_body_, entity_, attribute_name_, attribute_value_, cdata_;
    Tag tag_;
    // Records of the open elements, the container first; open element names, outermost first.
    std::vector<Json> records_;
    std::vector<std::string> open_;
};

}  // namespace

Result<Json, std::string> parse_compact_xml(std::string_view text) {
    return CompactReader(text).read();
}

}  // namespace zorvi::emis_itk
