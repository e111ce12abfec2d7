// The error of every pipe operation, shaped as a Node.js system error, and the one way pipe code writes a
// log line. Values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::emis_pipes {

struct PipeError {
    std::string message;
    std::optional<std::string> code;     // such as "ENOENT"
    std::optional<std::string> syscall;  // "connect", "read" or "write"

    friend bool operator==(const PipeError&, const PipeError&) = default;
};

[[nodiscard]] inline PipeError pipe_error(std::string message) {
    return PipeError{std::move(message), std::nullopt, std::nullopt};
}

// What an operating-system failure on the pipe means; the platform layer classifies its error numbers.
enum class PipeFailureKind {
    not_found,
    permission_denied,
    connection_refused,
    connection_reset,
    connection_aborted,
    not_connected,
    address_not_available,
    broken_pipe,
    timed_out,
    busy,
    other,
};

// The error of a failed system call: "<syscall> <CODE>" and, when a path is given, " <path>".
[[nodiscard]] PipeError node_io_error(std::string_view syscall, PipeFailureKind kind,
                                      std::optional<std::string_view> path = std::nullopt);

enum class LogLevel { info = 0, warning = 1, error = 2 };

// Takes one finished line; called from any thread.
using Logger = std::function<void(LogLevel, std::string_view)>;

// Passes each part through the log redaction, joins them with one space and hands the line to `logger`.
void log_parts(const Logger& logger, LogLevel level, std::initializer_list<std::string_view> parts);

// A payload that no log line may show: "[payload redacted: N chars]", N in UTF-16 code units.
[[nodiscard]] std::string payload_marker(std::string_view payload);

}  // namespace zorvi::emis_pipes
