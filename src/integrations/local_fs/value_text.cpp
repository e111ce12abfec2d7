/*
 * Turns a JSON value into text by its type, with arrays handled by mutual recursion between two
 * helpers. Finite floating-point numbers are laid out from their shortest digits and the position
 * of the decimal point.
 */
#include "integrations/local_fs/value_text.h"

#include <cmath>

#include "base/number_text.h"

namespace zorvi::local_fs {
namespace {

void append_value_text(std::string& out, const Json& value);

void append_array_text(std::string& out, const Json& array) {
    bool first = true;
    for (const auto& element : array) {
        if (!first)
            out.push_back(',');
        first = false;
        // A null element leaves just its comma: [1,null,2] gives "1,,2", whereas a null on its own
        // gives "null".
        if (!element.is_null())
            append_value_text(out, element);
    }
}

// Unsigned is tested before integer, because an unsigned value also counts as an integer and may
// exceed the signed range.
void append_value_text(std::string& out, const Json& value) {
    if (value.is_string())
        out += value.get_ref<const std::string&>();
    else if (value.is_boolean())
        out += value.get<bool>() ? "true" : "false";
    else if (value.is_null())
        out += "null";
    else if (value.is_number_unsigned())
        out += std::to_string(value.get<std::uint64_t>());
    else if (value.is_number_integer())
        out += std::to_string(value.get<std::int64_t>());
    else if (value.is_number())
        out += plain_number_text(value.get<double>());
    else if (value.is_array())
        append_array_text(out, value);
    else
        out += "[object Object]";
}

}  // namespace

std::string plain_number_text(double value) {
    if (!std::isfinite(value))
        return number_text::to_js_text(value);
    // Also catches negative zero, which therefore gets no sign.
    if (value == 0)
        return "0";
    std::string text = value < 0 ? "-" : "";
    const auto [digits, point] = number_text::shortest_decimal(std::fabs(value));
    const auto count = static_cast<int>(digits.size());
    // Digits "15" give 0.00015 with point -3, 1500 with point 4 and 1.5 with point 1.
    if (point <= 0) {
        text.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
    } else if (point >= count) {
        text.append(digits).append(static_cast<std::size_t>(point - count), '0');
    } else {
        const auto whole = static_cast<std::size_t>(point);
        text.append(digits, 0, whole).append(".").append(digits, whole);
    }
    return text;
}

std::string value_text(const Json* value) {
    if (value == nullptr)
        return "undefined";
    std::string out;
    append_value_text(out, *value);
    return out;
}

}  // namespace zorvi::local_fs
