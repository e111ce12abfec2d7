#include "integrations/emis_pipes/pipe_error.h"

#include "base/unicode.h"
#include "integrations/redact.h"

namespace zorvi::emis_pipes {

namespace {

std::string_view code_of(PipeFailureKind kind) {
    switch (kind) {
        case PipeFailureKind::not_found:
            return "ENOENT";
        case PipeFailureKind::permission_denied:
            return "EPERM";
        case PipeFailureKind::connection_refused:
            return "ECONNREFUSED";
        case PipeFailureKind::connection_reset:
            return "ECONNRESET";
        case PipeFailureKind::connection_aborted:
            return "ECONNABORTED";
        case PipeFailureKind::not_connected:
            return "ENOTCONN";
        case PipeFailureKind::address_not_available:
            return "EADDRNOTAVAIL";
        case PipeFailureKind::broken_pipe:
            return "EPIPE";
        case PipeFailureKind::timed_out:
            return "ETIMEDOUT";
        case PipeFailureKind::busy:
        case PipeFailureKind::other:
            break;
    }
    return "UNKNOWN";
}

}  // namespace

PipeError node_io_error(std::string_view syscall, PipeFailureKind kind,
                        std::optional<std::string_view> path) {
    const std::string code(code_of(kind));
    std::string message = std::string(syscall) + " " + code;
    if (path) {
        message += ' ';
        message += *path;
    }
    return PipeError{std::move(message), code, std::string(syscall)};
}

void log_parts(const Logger& logger, LogLevel level, std::initializer_list<std::string_view> parts) {
    if (!logger)
        return;
    std::string line;
    bool first = true;
    for (std::string_view part : parts) {
        if (!first)
            line += ' ';
        first = false;
        line += integrations::redact_text(part);
    }
    logger(level, line);
}

std::string payload_marker(std::string_view payload) {
    return "[payload redacted: " + std::to_string(unicode::utf16_length(payload)) + " chars]";
}

}  // namespace zorvi::emis_pipes
