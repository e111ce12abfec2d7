// The JavaScript rules that integration modules apply to what the page sends, and the reply shapes they
// share. The page calls them from JavaScript, so a missing argument, String() of a value or a property
// read must come out as JavaScript would have it. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace zorvi::integrations {

// The elements of the argument value as JavaScript's spread gives them: an array's elements, or a text's
// code points as one-character texts. Missing and every other value: "args is not iterable".
[[nodiscard]] Result<std::vector<Json>, std::string> args_array(const Json* value);

// The code point of `text` at `at` as a one-character JSON string, advancing `at`; none at the end.
[[nodiscard]] std::optional<Json> next_char_as_json_string(std::string_view text, std::size_t& at);

// {"name", "message"[, "code"]}, in that order.
[[nodiscard]] Json error_object(std::string_view name, std::string_view message,
                                std::optional<std::string_view> code = std::nullopt);

// {"code", "message", "data"}, in that order.
[[nodiscard]] Json response_envelope(int code, std::string_view message, Json data);

// {"code": 500, "message": "Unknown action", "data": {"name": "Error", "message": "Unknown action"}}.
[[nodiscard]] Json unknown_action_response();

// A JavaScript number as JSON: null for NaN and the infinities, an integer for whole numbers below 2^53 in
// magnitude (-0 as 0), a floating value otherwise.
[[nodiscard]] Json js_number(double value);

// JavaScript's ToBoolean; a missing value is false.
[[nodiscard]] bool json_truthy(const Json* value);

// JavaScript's String(); a missing value gives "undefined".
[[nodiscard]] std::string value_to_js_string(const Json* value);

// The property read value[key]: the element or member, or none when there is no such property. A missing
// or null value fails with JavaScript's "Cannot read properties of undefined (reading 'key')" or "...of
// null...". Array keys are decimal indexes with an optional leading "+".
[[nodiscard]] Result<const Json*, std::string> js_get(const Json* value, std::string_view key);

// The optional chain value?.[key]: none instead of an error.
[[nodiscard]] const Json* js_get_optional(const Json* value, std::string_view key);

}  // namespace zorvi::integrations
