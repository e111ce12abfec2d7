#include "js/js_value.h"

#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/number_text.h"
#include "base/unicode.h"
#include "js/number.h"

namespace zorvi {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The index that a key spells, JavaScript's canonical decimal with one optional leading "+".
[[nodiscard]] std::optional<std::uint64_t> array_index(std::string_view key) {
    if (key.empty() || key == "+" || key == "-") {
        return std::nullopt;
    }
    if (key.size() > 1 && key.front() == '0') {
        return std::nullopt;
    }
    const std::string_view digits = key.front() == '+' ? key.substr(1) : key;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    return number_text::parse_uint64(digits);
}

template <class Key>
void set_property(JsObject& object, Key&& key, JsValue value) {
    for (JsEntry& entry : object) {
        if (entry.key == key) {
            entry.value = std::move(value);
            return;
        }
    }
    object.push_back(JsEntry{std::string(std::forward<Key>(key)), std::move(value)});
}

}  // namespace

const JsValue& js_undefined() noexcept {
    static const JsValue undefined;
    return undefined;
}

bool JsValue::is_truthy() const noexcept {
    switch (kind()) {
        case Kind::Undefined:
        case Kind::Null:
            return false;
        case Kind::Bool:
            return std::get<bool>(v_);
        case Kind::Num:
            return std::get<double>(v_) != 0 && !std::isnan(std::get<double>(v_));
        case Kind::Str:
            return !str()->empty();
        case Kind::Arr:
        case Kind::Obj:
            return true;
    }
    return false;
}

const JsValue& JsValue::get(std::string_view key) const noexcept {
    if (const JsObject* o = obj()) {
        const JsValue* found = js_find_property(*o, key);
        return found != nullptr ? *found : js_undefined();
    }
    if (const JsArray* a = arr()) {
        const auto index = array_index(key);
        return index && *index < a->size() ? (*a)[*index] : js_undefined();
    }
    return js_undefined();
}

std::string JsValue::to_js_string() const {
    std::string out;
    append_js_string(out);
    return out;
}

void JsValue::append_js_string(std::string& out) const {
    switch (kind()) {
        case Kind::Undefined:
            out += "undefined";
            return;
        case Kind::Null:
            out += "null";
            return;
        case Kind::Bool:
            out += std::get<bool>(v_) ? "true" : "false";
            return;
        case Kind::Num:
            number_text::append_js_text(out, std::get<double>(v_));
            return;
        case Kind::Str:
            out += std::get<std::string>(v_);
            return;
        case Kind::Arr: {
            bool first = true;
            for (const JsValue& element : std::get<JsArray>(v_)) {
                if (!first) {
                    out += ',';
                }
                first = false;
                if (!element.is_nullish()) {
                    element.append_js_string(out);
                }
            }
            return;
        }
        case Kind::Obj:
            out += "[object Object]";
            return;
    }
}

double JsValue::to_number() const {
    switch (kind()) {
        case Kind::Undefined:
            return nan;
        case Kind::Null:
            return 0;
        case Kind::Bool:
            return std::get<bool>(v_) ? 1 : 0;
        case Kind::Num:
            return std::get<double>(v_);
        case Kind::Str:
            return js::string_to_number(std::get<std::string>(v_));
        case Kind::Arr:
            return js::string_to_number(to_js_string());
        case Kind::Obj:
            return nan;
    }
    return nan;
}

void JsValue::to_json(std::string& out) const {
    switch (kind()) {
        case Kind::Undefined:
        case Kind::Null:
            out += "null";
            return;
        case Kind::Bool:
            out += std::get<bool>(v_) ? "true" : "false";
            return;
        case Kind::Num:
            if (std::isfinite(std::get<double>(v_))) {
                number_text::append_js_text(out, std::get<double>(v_));
            } else {
                out += "null";
            }
            return;
        case Kind::Str:
            json::append_string(out, std::get<std::string>(v_));
            return;
        case Kind::Arr: {
            out += '[';
            bool first = true;
            for (const JsValue& element : std::get<JsArray>(v_)) {
                if (!first) {
                    out += ',';
                }
                first = false;
                element.to_json(out);
            }
            out += ']';
            return;
        }
        case Kind::Obj: {
            out += '{';
            bool first = true;
            for (const JsEntry& entry : std::get<JsObject>(v_)) {
                if (entry.value.is_undefined()) {
                    continue;
                }
                if (!first) {
                    out += ',';
                }
                first = false;
                json::append_string(out, entry.key);
                out += ':';
                entry.value.to_json(out);
            }
            out += '}';
            return;
        }
    }
}

std::string JsValue::to_json() const {
    std::string out;
    to_json(out);
    return out;
}

JsValue JsValue::or_if_nullish(JsValue fallback) const {
    if (is_nullish()) {
        return fallback;
    }
    return *this;
}

JsValue JsValue::or_if_falsy(JsValue fallback) const {
    if (is_truthy()) {
        return *this;
    }
    return fallback;
}

std::vector<std::pair<std::string, JsValue>> JsValue::entries() const {
    std::vector<std::pair<std::string, JsValue>> out;
    if (const std::string* s = str()) {
        const std::u16string units = unicode::utf8_to_utf16(*s);
        out.reserve(units.size());
        for (std::size_t i = 0; i < units.size(); ++i) {
            out.emplace_back(std::to_string(i),
                             JsValue(unicode::utf16_to_utf8(std::u16string_view(&units[i], 1))));
        }
    } else if (const JsArray* a = arr()) {
        out.reserve(a->size());
        for (std::size_t i = 0; i < a->size(); ++i) {
            out.emplace_back(std::to_string(i), (*a)[i]);
        }
    } else if (const JsObject* o = obj()) {
        out.reserve(o->size());
        for (const JsEntry& entry : *o) {
            out.emplace_back(entry.key, entry.value);
        }
    }
    return out;
}

bool JsValue::equals(const JsValue& other) const {
    return v_ == other.v_;
}

Result<std::string> js_to_string_checked(const JsValue& value) {
    if (value.is_undefined()) {
        return fail(std::string("Cannot read properties of undefined (reading 'toString')"));
    }
    if (value.kind() == JsValue::Kind::Null) {
        return fail(std::string("Cannot read properties of null (reading 'toString')"));
    }
    return value.to_js_string();
}

std::string received_value_text(const JsValue& value) {
    switch (value.kind()) {
        case JsValue::Kind::Undefined:
            return "Received undefined";
        case JsValue::Kind::Null:
            return "Received null";
        case JsValue::Kind::Bool:
            return std::string("Received type boolean (") + value.to_js_string() + ")";
        case JsValue::Kind::Num:
            return "Received type number (" + value.to_js_string() + ")";
        case JsValue::Kind::Str:
            return "Received type string ('" + value.to_js_string() + "')";
        case JsValue::Kind::Arr:
            return "Received an instance of Array";
        case JsValue::Kind::Obj:
            return "Received an instance of Object";
    }
    return {};
}

std::string text_or_undefined(const std::optional<std::string>& text) {
    return text.value_or("undefined");
}

JsObject js_object_from_pairs(std::vector<std::pair<std::string, JsValue>> pairs) {
    JsObject object;
    object.reserve(pairs.size());
    for (auto& pair : pairs) {
        object.push_back(JsEntry{std::move(pair.first), std::move(pair.second)});
    }
    return object;
}

JsObject js_object_single(std::string_view key, JsValue value) {
    JsObject object;
    object.push_back(JsEntry{std::string(key), std::move(value)});
    return object;
}

void js_set_property(JsObject& object, std::string_view key, JsValue value) {
    set_property(object, key, std::move(value));
}

void js_set_property_owned(JsObject& object, std::string key, JsValue value) {
    set_property(object, std::move(key), std::move(value));
}

const JsValue* js_find_property(const JsObject& object, std::string_view key) noexcept {
    for (const JsEntry& entry : object) {
        if (entry.key == key) {
            return &entry.value;
        }
    }
    return nullptr;
}

bool js_has_property(const JsObject& object, std::string_view key) noexcept {
    return js_find_property(object, key) != nullptr;
}

JsArray js_array_clone(const JsArray& array) {
    return array;
}

JsObject js_object_clone(const JsObject& object) {
    return object;
}

std::optional<JsValue> clone_optional_value(const JsValue* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    return *value;
}

namespace js {

double parse_int(const JsValue& value, std::optional<int> radix) {
    if (const std::string* s = value.str()) {
        return parse_int(std::string_view(*s), radix);
    }
    return parse_int(std::string_view(value.to_js_string()), radix);
}

std::size_t utf16_len(std::string_view text) {
    return unicode::utf16_length(text);
}

std::string replace(std::string_view text, std::string_view search, std::string_view replacement) {
    const std::size_t at = text.find(search);
    if (at == std::string_view::npos) {
        return std::string(text);
    }
    std::string out(text.substr(0, at));
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        const char next = i + 1 < replacement.size() ? replacement[i + 1] : '\0';
        if (c != '$' || (next != '$' && next != '&' && next != '`' && next != '\'')) {
            out += c;
            continue;
        }
        ++i;
        if (next == '$') {
            out += '$';
        } else if (next == '&') {
            out += search;
        } else if (next == '`') {
            out += text.substr(0, at);
        } else {
            out += text.substr(at + search.size());
        }
    }
    out += text.substr(at + search.size());
    return out;
}

}  // namespace js
}  // namespace zorvi
