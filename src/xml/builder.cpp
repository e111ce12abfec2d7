/*
 * Writes a value as XML text in one depth-first walk that appends to a single string. build_xml
 * starts write_value at level 0; an object's entries go through write_entries to write_element,
 * which calls write_entries again, one level deeper, for an element's own content. Attribute
 * entries are written inside the start tag and skipped in the content. A failure is handed back
 * through the callers, and the text written so far is dropped.
 */
#include "xml/builder.h"

#include "xml/escape.h"
#include "xml/node.h"

namespace zorvi::xml {
namespace {

// Quotes are escaped even when the rest is not, so that a value never ends its attribute early.
void append_value(std::string& out, std::string_view text, bool full) {
    xml::append_escaped(out, text, full ? markup_characters : std::string_view("\"'"));
}

[[nodiscard]] bool is_attribute_key(std::string_view key) {
    return key.starts_with(attribute_prefix);
}

class Builder {
  public:
    explicit Builder(const BuilderOptions& options) : options_(options) {}

    Result<void> write_value(const JsValue& value, int level) {
        if (const JsObject* object = value.obj()) {
            return write_entries(*object, level);
        }
        if (const JsArray* array = value.arr()) {
            for (const JsValue& element : *array) {
                if (auto written = write_value(element, level + 1); !written) {
                    return written;
                }
            }
            return {};
        }
        // Null and undefined write nothing here, so building from either succeeds with an empty
        // string.
        if (!value.is_nullish()) {
            write_text(value);
        }
        return {};
    }

    [[nodiscard]] std::string take() { return std::move(out_); }

  private:
    Result<void> write_entries(const JsObject& object, int level) {
        for (const JsEntry& entry : object) {
            if (is_attribute_key(entry.key)) {
                continue;
            }
            if (entry.key == text_key) {
                if (!entry.value.is_nullish()) {
                    write_text(entry.value);
                }
                continue;
            }
            if (auto written = write_element(entry.key, entry.value, level); !written) {
                return written;
            }
        }
        return {};
    }

    Result<void> write_element(std::string_view name, const JsValue& value, int level) {
        // Level 99 still passes and level 100 fails, so with the outermost element at level 0, up
        // to 100 elements can nest.
        if (level > max_build_level) {
            return fail(std::string("Maximum nested tags exceeded"));
        }
        // Returns before the start tag is opened, also for an undefined array element; null goes
        // on and becomes an empty element.
        if (value.is_undefined()) {
            return {};
        }
        // The array has no tag of its own: its elements are written under the array's name, so an
        // empty array writes nothing and [[1,2],3] gives three sibling elements.
        if (const JsArray* array = value.arr()) {
            for (const JsValue& element : *array) {
                // A nested array counts as a level, so that no value deepens the recursion without bound.
                const int element_level = element.arr() != nullptr ? level + 1 : level;
                if (auto written = write_element(name, element, element_level); !written) {
                    return written;
                }
            }
            return {};
        }
        out_ += '<';
        out_ += name;
        if (const JsObject* object = value.obj()) {
            write_attributes(*object);
            out_ += '>';
            // Where the content starts. close_element compares this offset with the final size, so
            // an object with nothing but attributes counts as empty too.
            const std::size_t inner = out_.size();
            if (auto written = write_entries(*object, level + 1); !written) {
                return written;
            }
            close_element(name, inner);
            return {};
        }
        out_ += '>';
        const std::size_t inner = out_.size();
        if (!value.is_nullish()) {
            write_text(value);
        }
        close_element(name, inner);
        return {};
    }

    // Closes the element opened before `inner`, in the self-closed form when it stayed empty.
    void close_element(std::string_view name, std::size_t inner) {
        // With nothing written since `inner`, the last character is the bracket that ends the
        // start tag; a slash replaces it and a new bracket follows.
        if (out_.size() == inner && options_.self_close_empty) {
            out_.back() = '/';
            out_ += '>';
            return;
        }
        out_ += "</";
        out_ += name;
        out_ += '>';
    }

    // Must run between the element's name and the bracket that ends the start tag. Only undefined
    // values are left out; null ones are written.
    void write_attributes(const JsObject& object) {
        if (options_.ignore_attributes) {
            return;
        }
        for (const JsEntry& entry : object) {
            if (!is_attribute_key(entry.key) || entry.value.is_undefined()) {
                continue;
            }
            out_ += ' ';
            out_ += std::string_view(entry.key).substr(attribute_prefix.size());
            out_ += "=\"";
            append_value(out_, entry.value.to_js_string(), options_.escape);
            out_ += '"';
        }
    }

    void write_text(const JsValue& value) {
        const std::string text = value.to_js_string();
        if (options_.escape) {
            append_value(out_, text, true);
        } else {
            out_ += text;
        }
    }

    // Refers to the caller's options, which must outlive the builder; in build_xml the builder
    // ends with the call.
    const BuilderOptions& options_;
    std::string out_;
};

}  // namespace

Result<std::string> build_xml(const JsValue& value, const BuilderOptions& options) {
    Builder builder(options);
    if (auto written = builder.write_value(value, 0); !written) {
        return fail(written.error());
    }
    return builder.take();
}

std::string escape_xml_text(std::string_view text, bool escape) {
    if (!escape) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    append_value(out, text, true);
    return out;
}

std::string escape_xml_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_value(out, text, false);
    return out;
}

}  // namespace zorvi::xml
