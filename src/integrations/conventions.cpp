#include "integrations/conventions.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/unicode.h"

namespace zorvi::integrations {
namespace {

constexpr double safe_integer_limit = 9007199254740992.0;  // 2^53

// A decimal index as the property read takes it: optional "+", digits only, fitting 64 bits.
std::optional<std::uint64_t> array_index(std::string_view key) {
    if (!key.empty() && key.front() == '+')
        key.remove_prefix(1);
    if (key.empty())
        return std::nullopt;
    std::uint64_t index = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
    if (error != std::errc() || end != key.data() + key.size())
        return std::nullopt;
    return index;
}

void append_js_string(std::string& out, const Json& value) {
    if (value.is_null())
        return;
    if (value.is_array()) {
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ',';
            first = false;
            append_js_string(out, element);
        }
        return;
    }
    out += value_to_js_string(&value);
}

}  // namespace

Result<std::vector<Json>, std::string> args_array(const Json* value) {
    if (value != nullptr && value->is_array())
        return std::vector<Json>(value->begin(), value->end());
    if (value != nullptr && value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        std::vector<Json> characters;
        std::size_t at = 0;
        while (auto character = next_char_as_json_string(text, at))
            characters.push_back(std::move(*character));
        return characters;
    }
    return fail(std::string("args is not iterable"));
}

std::optional<Json> next_char_as_json_string(std::string_view text, std::size_t& at) {
    if (at >= text.size())
        return std::nullopt;
    std::string character;
    unicode::append_utf8(character, unicode::next_code_point(text, at));
    return Json(std::move(character));
}

Json error_object(std::string_view name, std::string_view message, std::optional<std::string_view> code) {
    Json object = Json::object();
    object["name"] = name;
    object["message"] = message;
    if (code)
        object["code"] = *code;
    return object;
}

Json response_envelope(int code, std::string_view message, Json data) {
    Json object = Json::object();
    object["code"] = code;
    object["message"] = message;
    object["data"] = std::move(data);
    return object;
}

Json unknown_action_response() {
    return response_envelope(500, "Unknown action", error_object("Error", "Unknown action"));
}

Json js_number(double value) {
    if (!std::isfinite(value))
        return nullptr;
    if (value == std::trunc(value) && std::fabs(value) < safe_integer_limit) {
        if (value < 0)
            return static_cast<std::int64_t>(value);
        return static_cast<std::uint64_t>(value);  // -0 lands here as 0
    }
    return value;
}

bool json_truthy(const Json* value) {
    if (value == nullptr)
        return false;
    switch (value->type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value->get<bool>();
        case Json::value_t::number_integer:
            return value->get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value->get<std::uint64_t>() != 0;
        case Json::value_t::number_float: {
            const double number = value->get<double>();
            return number != 0 && !std::isnan(number);
        }
        case Json::value_t::string:
            return !value->get_ref<const std::string&>().empty();
        default:
            return true;
    }
}

std::string value_to_js_string(const Json* value) {
    if (value == nullptr)
        return "undefined";
    if (value->is_string())
        return value->get<std::string>();
    if (value->is_object())
        return "[object Object]";
    if (value->is_array()) {
        std::string out;
        append_js_string(out, *value);
        return out;
    }
    return json::write(*value);
}

Result<const Json*, std::string> js_get(const Json* value, std::string_view key) {
    if (value == nullptr)
        return fail("Cannot read properties of undefined (reading '" + std::string(key) + "')");
    if (value->is_null())
        return fail("Cannot read properties of null (reading '" + std::string(key) + "')");
    if (value->is_array()) {
        const auto index = array_index(key);
        if (!index || *index >= value->size())
            return nullptr;
        return &(*value)[static_cast<std::size_t>(*index)];
    }
    if (value->is_object())
        return json::find(*value, key);
    return nullptr;
}

const Json* js_get_optional(const Json* value, std::string_view key) {
    if (value == nullptr || value->is_null())
        return nullptr;
    const auto property = js_get(value, key);
    return property ? *property : nullptr;
}

}  // namespace zorvi::integrations
