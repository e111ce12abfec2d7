/*
 * Redacts the parts of a log line one by one, joins them and hands the finished line to the sink,
 * by default the standard error stream.
 */
#include "integrations/emis_partner/emis_log.h"

#include <cstdio>
#include <utility>

#include "integrations/redact.h"

namespace zorvi::emis_partner {

EmisLog::EmisLog() : EmisLog(integrations::redact_text) {}

// An empty sink is replaced here, since calling an empty std::function throws.
EmisLog::EmisLog(Redaction redact, Sink sink)
    : redact_(std::move(redact)), sink_(sink ? std::move(sink) : Sink(write_stderr_line)) {}

void EmisLog::parts(std::initializer_list<std::string_view> parts) const {
    std::string line;
    bool first = true;
    for (const std::string_view part : parts) {
        if (!first) {
            line += ' ';
        }
        first = false;
        line += redact_(part);
    }
    sink_(line);
}

void write_stderr_line(std::string_view line) {
    // Joining the line break first lets a single fwrite carry the whole line.
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace zorvi::emis_partner
