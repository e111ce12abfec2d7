#include "xml/document.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xml/work_tree.h"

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
    void reserve(std::size_t count) { entries_.reserve(count); }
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

// The text values of one element: one is kept as it is, several are joined as texts, and an empty result
// is left out.
class TextJoin {
  public:
    void add(JsValue text) {
        if (count_++ == 0) {
            first_ = std::move(text);
            return;
        }
        if (count_ == 2) {
            joined_ = first_.to_js_string();
        }
        text.append_js_string(joined_);
    }
    [[nodiscard]] std::optional<JsValue> take() {
        if (count_ == 0) {
            return std::nullopt;
        }
        JsValue text = count_ == 1 ? std::move(first_) : JsValue(std::move(joined_));
        if (const std::string* s = text.str(); s != nullptr && s->empty()) {
            return std::nullopt;
        }
        return text;
    }

  private:
    std::size_t count_ = 0;
    JsValue first_;
    std::string joined_;
};

class Converter {
  public:
    Converter(std::vector<WorkElement>& elements, const XmlReaderOptions& options,
              std::vector<std::string> path)
        : elements_(elements), options_(options), path_(std::move(path)) {}

    // The entries made of an element's children; its text values are joined under "#text".
    JsObject convert_children(WorkElement& parent) {
        EntryBuilder entries;
        // Every child, attribute and the joined text at most: the entries never move while they grow.
        entries.reserve(parent.children.size() + (parent.attributes ? parent.attributes->size() : 0) + 1);
        TextJoin texts;
        const bool tracks_path = !options_.always_array_paths.empty();
        for (WorkChild& child : parent.children) {
            if (JsValue* text = std::get_if<JsValue>(&child)) {
                texts.add(std::move(*text));
                continue;
            }
            WorkElement& element = elements_[std::get<std::size_t>(child)];
            if (tracks_path) {
                path_.push_back(element.name);
            }
            const bool always_array = is_always_array("");
            JsValue value = convert_element(element);
            if (tracks_path) {
                path_.pop_back();
            }
            entries.add(std::move(element.name), std::move(value), always_array);
        }
        if (parent.attributes) {
            // The working form is read once: its attributes move into the value.
            for (JsEntry& attribute : *parent.attributes) {
                const bool always_array =
                    is_always_array(std::string_view(attribute.key).substr(attribute_prefix.size()));
                JsValue value = std::move(attribute.value);
                entries.set(std::move(attribute.key),
                            always_array ? JsValue(JsArray{std::move(value)}) : std::move(value));
            }
        }
        if (auto text = texts.take()) {
            entries.set(std::string(text_key), std::move(*text));
        }
        return entries.take();
    }

  private:
    JsValue convert_element(WorkElement& element) {
        // Most elements hold text alone; their value is that text, with no object built on the way.
        const bool text_only = std::ranges::all_of(
            element.children, [](const WorkChild& child) { return std::holds_alternative<JsValue>(child); });
        if (!element.attributes && text_only) {
            TextJoin texts;
            for (WorkChild& child : element.children) {
                texts.add(std::move(std::get<JsValue>(child)));
            }
            std::optional<JsValue> text = texts.take();
            return text ? std::move(*text) : JsValue(std::string());
        }
        JsObject entries = convert_children(element);
        if (!element.attributes && entries.empty()) {
            return JsValue(std::string());
        }
        if (!element.attributes && entries.size() == 1 && entries.front().key == text_key) {
            return std::move(entries.front().value);
        }
        return JsValue(std::move(entries));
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

    std::vector<WorkElement>& elements_;
    const XmlReaderOptions& options_;
    std::vector<std::string> path_;
};

}  // namespace

Result<JsValue> parse_xml(std::string_view xml, const XmlReaderOptions& options) {
    auto tree = read_work_tree(xml, options);
    if (!tree) {
        return fail(tree.error());
    }
    Converter converter(tree->elements, options, std::move(tree->open_path));
    return JsValue(converter.convert_children(tree->elements.front()));
}

Result<JsValue> parse_xml_of_value(const JsValue& value, const XmlReaderOptions& options) {
    auto text = js_to_string_checked(value);
    if (!text) {
        return fail(text.error());
    }
    return parse_xml(*text, options);
}

}  // namespace zorvi::xml
