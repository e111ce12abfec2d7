/*
 * Builds call results and turns them into the object handed to the page. Results made here start
 * without a failure kind or content; a caller that has either sets it before calling to_value.
 */
#include "integrations/emis_partner/api_result.h"

#include <utility>

namespace zorvi::emis_partner {
namespace {

// Keeps absent and empty apart: no text becomes null, while an empty text stays an empty string.
[[nodiscard]] JsValue text_or_null(const std::optional<std::string>& text) {
    return text ? JsValue(*text) : JsValue::null();
}

}  // namespace

ApiResult ApiResult::make(bool success, std::string outcome, std::optional<std::string> data,
                          std::optional<std::string> error) {
    // The values are matched to the fields by position, so this list must follow the declaration
    // order in ApiResult. The last two are failure and content.
    return ApiResult{success,          std::move(outcome), std::move(data),
                     std::move(error), std::nullopt,       std::nullopt};
}

JsValue ApiResult::to_value() const {
    JsObject object;
    object.push_back({"success", JsValue(success)});
    object.push_back({"outcome", JsValue(outcome)});
    object.push_back({"data", text_or_null(data)});
    object.push_back({"error", text_or_null(error)});
    if (failure) {
        object.push_back({"failure", JsValue(*failure)});
    }
    if (content) {
        object.push_back({"content", *content});
    }
    return JsValue(std::move(object));
}

ApiResult api_failure(std::string outcome, std::string message) {
    return ApiResult::make(false, std::move(outcome), std::nullopt, std::move(message));
}

}  // namespace zorvi::emis_partner
