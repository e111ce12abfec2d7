// The log of the EMIS partner modules: each line is made of parts, every part passes through the
// integrations' redaction before it is joined, so that no line carries a payload or patient data.
// Any thread; each line is written with one call to the sink.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zorvi::emis_partner {

class EmisLog {
  public:
    // Redacts one part of a line.
    using Redaction = std::function<std::string(std::string_view)>;
    // Receives one finished line, without its line break.
    using Sink = std::function<void(std::string_view line)>;

    // The integrations' redaction and the standard error stream.
    EmisLog();
    // `redact` is required; the sink defaults to the standard error stream.
    explicit EmisLog(Redaction redact, Sink sink = {});

    // Redacts each part, joins them with one space and writes the line. Never fails.
    void parts(std::initializer_list<std::string_view> parts) const;

  private:
    Redaction redact_;
    Sink sink_;
};

// Writes the line and a line break to the standard error stream in one write.
void write_stderr_line(std::string_view line);

}  // namespace zorvi::emis_partner
