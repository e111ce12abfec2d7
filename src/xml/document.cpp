#include "xml/document.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xml/reader.h"

namespace zorvi::xml {
namespace {

// Builds one object's entries, a repeated key turning its entry into an array. Small objects are searched
// in order; past `indexed_from` entries a hash index keeps building linear in the number of keys.
class EntryBuilder {
  public:
    void add(std::string key, JsValue value, bool always_array) {
        if (JsValue* existing = find(key)) {
            if (JsArray* array = existing->arr()) {
                array->push_back(std::move(value));
            } else {
                *existing = JsValue(JsArray{std::move(*existing), std::move(value)});
            }
            return;
        }
        append(std::move(key), always_array ? JsValue(JsArray{std::move(value)}) : std::move(value));
    }
    // Insert or replace, keeping the position of an existing entry.
    void set(std::string key, JsValue value) {
        if (JsValue* existing = find(key)) {
            *existing = std::move(value);
            return;
        }
        append(std::move(key), std::move(value));
    }
    [[nodiscard]] JsObject take() { return std::move(entries_); }

  private:
    static constexpr std::size_t indexed_from = 16;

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
    void append(std::string key, JsValue value) {
        if (!index_.empty()) {
            index_.emplace(key, entries_.size());
        }
        entries_.push_back(JsEntry{std::move(key), std::move(value)});
    }

    JsObject entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

class Converter {
  public:
    Converter(const XmlReaderOptions& options, std::vector<std::string> path)
        : options_(options), path_(std::move(path)) {}

    // The entries made of a node list; its text values are joined under "#text".
    JsObject convert_children(std::vector<XmlNode>& children, const std::optional<JsObject>& attributes) {
        EntryBuilder entries;
        std::vector<JsValue> texts;
        for (XmlNode& child : children) {
            if (JsValue* text = std::get_if<JsValue>(&child)) {
                texts.push_back(std::move(*text));
                continue;
            }
            XmlElement& element = std::get<XmlElement>(child);
            path_.push_back(element.name);
            const bool always_array = is_always_array("");
            JsValue value = convert_element(element);
            path_.pop_back();
            entries.add(std::move(element.name), std::move(value), always_array);
        }
        if (attributes) {
            for (const JsEntry& attribute : *attributes) {
                const bool always_array =
                    is_always_array(std::string_view(attribute.key).substr(attribute_prefix.size()));
                entries.set(attribute.key,
                            always_array ? JsValue(JsArray{attribute.value}) : attribute.value);
            }
        }
        if (auto text = joined_text(std::move(texts))) {
            entries.set(std::string(text_key), std::move(*text));
        }
        return entries.take();
    }

  private:
    JsValue convert_element(XmlElement& element) {
        JsObject entries = convert_children(element.children, element.attributes);
        if (!element.attributes && entries.empty()) {
            return JsValue(std::string());
        }
        if (!element.attributes && entries.size() == 1 && entries.front().key == text_key) {
            return std::move(entries.front().value);
        }
        return JsValue(std::move(entries));
    }

    // One text value as it is; several joined as texts; nothing when that leaves an empty text.
    static std::optional<JsValue> joined_text(std::vector<JsValue> texts) {
        if (texts.empty()) {
            return std::nullopt;
        }
        JsValue text;
        if (texts.size() == 1) {
            text = std::move(texts.front());
        } else {
            std::string joined;
            for (const JsValue& part : texts) {
                part.append_js_string(joined);
            }
            text = JsValue(std::move(joined));
        }
        if (const std::string* s = text.str(); s != nullptr && s->empty()) {
            return std::nullopt;
        }
        return text;
    }

    // Whether the dotted path of the current element, followed by "." and `attribute` when one is given,
    // is one of the caller's always-array paths.
    [[nodiscard]] bool is_always_array(std::string_view attribute) const {
        if (options_.always_array_paths.empty()) {
            return false;
        }
        std::string dotted;
        for (std::size_t i = 0; i < path_.size(); ++i) {
            if (i != 0) {
                dotted += '.';
            }
            dotted += path_[i];
        }
        if (!attribute.empty()) {
            dotted += '.';
            dotted += attribute;
        }
        return std::ranges::find(options_.always_array_paths, dotted) != options_.always_array_paths.end();
    }

    const XmlReaderOptions& options_;
    std::vector<std::string> path_;
};

}  // namespace

Result<JsValue> parse_xml(std::string_view xml, const XmlReaderOptions& options) {
    auto read = read_nodes(xml, options);
    if (!read) {
        return fail(read.error());
    }
    Converter converter(options, std::move(read->open_path));
    return JsValue(converter.convert_children(read->nodes, std::nullopt));
}

Result<JsValue> parse_xml_of_value(const JsValue& value, const XmlReaderOptions& options) {
    auto text = js_to_string_checked(value);
    if (!text) {
        return fail(text.error());
    }
    return parse_xml(*text, options);
}

}  // namespace zorvi::xml
