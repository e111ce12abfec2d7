// Errors are values: every fallible operation returns Result<T, E>, either its value or its error.
#pragma once

#include <expected>
#include <string>

namespace zorvi {

template <class T, class E = std::string>
using Result = std::expected<T, E>;

// The error of an operation whose only failure report is a message for a person.
template <class E>
[[nodiscard]] std::unexpected<E> fail(E error) {
    return std::unexpected<E>(std::move(error));
}
[[nodiscard]] inline std::unexpected<std::string> fail(const char* text) {
    return std::unexpected<std::string>(text);
}

}  // namespace zorvi
