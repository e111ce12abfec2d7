// A value with JavaScript's semantics, as the record-system modules hold replies, options and results:
// undefined, null, booleans, numbers, texts, dense arrays and plain objects with ordered keys.
//
// A value is a tree that owns its texts, elements and entries outright; copying is always deep and there is
// no sharing and no cycle. Object keys are unique and compared as exact bytes; lookups scan the entries in
// order, because these objects are small. Texts are UTF-8; operations that count as JavaScript does (in
// UTF-16 code units) convert explicitly.
//
// A value belongs to one owner at a time and may be moved between threads. Property reads that find
// nothing return the one shared, immutable undefined value, which any thread may read. Nesting is bounded
// by whoever builds a value (the XML reader and the JSON reader limit it), so the recursive operations
// here need no depth check of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace zorvi {

class JsValue;
struct JsEntry;

using JsArray = std::vector<JsValue>;
// The entries of an object in insertion order, keys unique.
using JsObject = std::vector<JsEntry>;

class JsValue {
  public:
    // The variants in JavaScript's terms, in this order.
    enum class Kind : std::uint8_t { Undefined, Null, Bool, Num, Str, Arr, Obj };
    struct Null {
        friend bool operator==(Null, Null) = default;
    };

    // The constructors are defined below JsEntry, where every variant is a complete type.
    JsValue() = default;  // undefined
    JsValue(Null);
    explicit JsValue(bool b);
    explicit JsValue(double n);
    explicit JsValue(std::string s);
    explicit JsValue(const char* s);
    explicit JsValue(JsArray a);
    explicit JsValue(JsObject o);

    [[nodiscard]] static JsValue null();
    [[nodiscard]] static JsValue from_str(std::string_view text);

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    [[nodiscard]] bool is_undefined() const noexcept { return kind() == Kind::Undefined; }
    [[nodiscard]] bool is_nullish() const noexcept { return kind() <= Kind::Null; }

    // The payload when the value is of that variant, else null.
    [[nodiscard]] const bool* boolean() const noexcept { return std::get_if<bool>(&v_); }
    [[nodiscard]] const double* num() const noexcept { return std::get_if<double>(&v_); }
    [[nodiscard]] const std::string* str() const noexcept { return std::get_if<std::string>(&v_); }
    [[nodiscard]] const JsArray* arr() const noexcept { return std::get_if<JsArray>(&v_); }
    [[nodiscard]] JsArray* arr() noexcept { return std::get_if<JsArray>(&v_); }
    [[nodiscard]] const JsObject* obj() const noexcept { return std::get_if<JsObject>(&v_); }
    [[nodiscard]] JsObject* obj() noexcept { return std::get_if<JsObject>(&v_); }

    // ToBoolean: false for undefined, null, false, both zeros, NaN and the empty text; true otherwise,
    // empty arrays and objects included.
    [[nodiscard]] bool is_truthy() const noexcept;

    // A property read. An object gives the value of its entry with exactly this key; an array gives the
    // element whose index the key spells in canonical decimal (one leading "+" allowed); everything else,
    // and every miss, gives the shared undefined value. Never fails and never allocates.
    [[nodiscard]] const JsValue& get(std::string_view key) const noexcept;

    // ToString: "undefined", "null", "true"/"false", numbers as Number::toString, texts as they are,
    // arrays joined with "," (undefined and null elements as empty texts), objects as "[object Object]".
    [[nodiscard]] std::string to_js_string() const;
    void append_js_string(std::string& out) const;

    // ToNumber: undefined NaN, null 0, booleans 1 and 0, texts by Number(text), arrays by Number of their
    // text (so [] gives 0 and [5] gives 5), objects NaN.
    [[nodiscard]] double to_number() const;

    // JSON.stringify, appended: no spaces; NaN, the infinities, undefined and null as null; object entries
    // holding undefined left out.
    void to_json(std::string& out) const;
    [[nodiscard]] std::string to_json() const;

    // The `??` operator: this value unless it is undefined or null, else the fallback.
    [[nodiscard]] JsValue or_if_nullish(JsValue fallback) const;
    // The `||` operator: this value when truthy, else the fallback.
    [[nodiscard]] JsValue or_if_falsy(JsValue fallback) const;

    // Object.entries: a text by UTF-16 code unit keyed "0", "1", ...; an array by index; an object's
    // entries in order; nothing for the other variants.
    [[nodiscard]] std::vector<std::pair<std::string, JsValue>> entries() const;

    // A deep copy; NaN and negative zero are kept.
    [[nodiscard]] JsValue clone() const;

    // Deep equality: same variant; numbers by IEEE comparison (NaN unequal to itself, 0 equal to -0);
    // objects entry by entry in order.
    [[nodiscard]] bool equals(const JsValue& other) const;
    friend bool operator==(const JsValue& a, const JsValue& b) { return a.equals(b); }

  private:
    std::variant<std::monostate, Null, bool, double, std::string, JsArray, JsObject> v_;
};

struct JsEntry {
    std::string key;
    JsValue value;

    friend bool operator==(const JsEntry&, const JsEntry&) = default;
};

inline JsValue::JsValue(Null) : v_(Null{}) {}
inline JsValue::JsValue(bool b) : v_(b) {}
inline JsValue::JsValue(double n) : v_(n) {}
inline JsValue::JsValue(std::string s) : v_(std::move(s)) {}
inline JsValue::JsValue(const char* s) : v_(std::string(s)) {}
inline JsValue::JsValue(JsArray a) : v_(std::move(a)) {}
inline JsValue::JsValue(JsObject o) : v_(std::move(o)) {}
inline JsValue JsValue::null() {
    return JsValue(Null{});
}
inline JsValue JsValue::from_str(std::string_view text) {
    return JsValue(std::string(text));
}
inline JsValue JsValue::clone() const {
    return *this;
}

// The process's one undefined value, returned by property reads that find nothing.
[[nodiscard]] const JsValue& js_undefined() noexcept;

// toString() called on the value: fails with "Cannot read properties of undefined (reading 'toString')"
// or the same for null; every other value gives its ToString text.
[[nodiscard]] Result<std::string> js_to_string_checked(const JsValue& value);

// "Received undefined", "Received type string ('…')" and the other endings of Node-style TypeError texts.
[[nodiscard]] std::string received_value_text(const JsValue& value);

// The text, or "undefined" when there is none.
[[nodiscard]] std::string text_or_undefined(const std::optional<std::string>& text);

// Entries in the given order; callers pass distinct keys.
[[nodiscard]] JsObject js_object_from_pairs(std::vector<std::pair<std::string, JsValue>> pairs);
[[nodiscard]] JsObject js_object_single(std::string_view key, JsValue value);

// Replaces the value of the entry with this key in place, or appends a new entry at the end.
void js_set_property(JsObject& object, std::string_view key, JsValue value);
void js_set_property_owned(JsObject& object, std::string key, JsValue value);

// The value of the first entry with exactly this key, or null.
[[nodiscard]] const JsValue* js_find_property(const JsObject& object, std::string_view key) noexcept;
[[nodiscard]] bool js_has_property(const JsObject& object, std::string_view key) noexcept;

[[nodiscard]] JsArray js_array_clone(const JsArray& array);
[[nodiscard]] JsObject js_object_clone(const JsObject& object);
[[nodiscard]] std::optional<JsValue> clone_optional_value(const JsValue* value);

namespace js {

// parseInt applied to the value's ToString text.
[[nodiscard]] double parse_int(const JsValue& value, std::optional<int> radix = std::nullopt);

// The length of the text in UTF-16 code units, as JavaScript's `length`.
[[nodiscard]] std::size_t utf16_len(std::string_view text);

// String.prototype.replace with a text pattern: the first occurrence of `search` is replaced, the
// replacement honouring "$$", "$&", "$`" and "$'"; without an occurrence the text comes back unchanged.
[[nodiscard]] std::string replace(std::string_view text, std::string_view search,
                                  std::string_view replacement);

}  // namespace js
}  // namespace zorvi
