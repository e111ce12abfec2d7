// What a channel handler answers, and the argument list it is called with. The page receives a value as
// the resolution of its call, nothing as undefined, and an error text as the rejection of its call.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"

namespace zorvi::integrations {

// The argument list of one page call, as the page passed it. The bridge always sends one element.
using Args = std::vector<Json>;

class HandlerResult {
  public:
    [[nodiscard]] static HandlerResult error(std::string text) {
        return HandlerResult(Error{std::move(text)});
    }
    [[nodiscard]] static HandlerResult undefined() { return HandlerResult(Undefined{}); }
    [[nodiscard]] static HandlerResult value(Json value) { return HandlerResult(std::move(value)); }

    [[nodiscard]] bool is_error() const { return std::holds_alternative<Error>(state_); }
    [[nodiscard]] bool is_undefined() const { return std::holds_alternative<Undefined>(state_); }
    [[nodiscard]] bool is_value() const { return std::holds_alternative<Json>(state_); }

    // Only valid for the matching case.
    [[nodiscard]] const std::string& error_text() const { return std::get<Error>(state_).text; }
    [[nodiscard]] const Json& json() const { return std::get<Json>(state_); }
    // The value itself, moved out: a reply may be as big as a file.
    [[nodiscard]] Json take_json() && { return std::get<Json>(std::move(state_)); }

    friend bool operator==(const HandlerResult&, const HandlerResult&) = default;

  private:
    struct Error {
        std::string text;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Undefined {
        friend bool operator==(const Undefined&, const Undefined&) = default;
    };

    template <class T>
    explicit HandlerResult(T state) : state_(std::move(state)) {}

    std::variant<Error, Undefined, Json> state_;
};

}  // namespace zorvi::integrations
