// The result of one call of the EMIS partner service, as the page receives it: whether the call succeeded,
// EMIS's outcome code, the returned data and an error text. Plain data; any thread.
#pragma once

#include <optional>
#include <string>

#include "js/js_value.h"

namespace zorvi::emis_partner {

struct ApiResult {
    bool success = false;
    std::string outcome;
    std::optional<std::string> data;
    std::optional<std::string> error;
    std::optional<std::string> failure;  // the kind of failure, where the service classifies one
    std::optional<JsValue> content;      // structured content, where the service decodes it

    // A result with no failure kind and no content.
    [[nodiscard]] static ApiResult make(bool success, std::string outcome, std::optional<std::string> data,
                                        std::optional<std::string> error);

    // The object the page receives: "success", "outcome", "data" and "error" (null when absent), then
    // "failure" and "content" only when set.
    [[nodiscard]] JsValue to_value() const;
};

// A failed call: `success` false, that outcome and the message as its error.
[[nodiscard]] ApiResult api_failure(std::string outcome, std::string message);

}  // namespace zorvi::emis_partner
