// The reader of every XML text that arrives on the TransactionIM pipe: replies, pushes and the decrypted
// documents inside them. It turns the text into a JSON value in which each element is an object with its
// text under "_", its attributes under "$", its namespace under "$ns" and one member per child name (an
// array when a name repeats). Strict: the first fault ends the read with a text that names the fault and
// its line, column and character. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace zorvi::emis_pipes {

// Elements nested deeper than this end the read with "Max depth exceeded".
inline constexpr std::size_t max_pipe_xml_depth = 256;

// The root element's object; null for a blank text or one without any element. Fails with
// "Error: <message>\nLine: <line>\nColumn: <column>\nChar: <character>". The text is read as UTF-8,
// ill-formed sequences as U+FFFD, whatever its declaration says.
[[nodiscard]] Result<Json, std::string> parse_pipe_xml(std::string_view text);

// The error text of a fault with `message` found at the end of `text`, in the form of the reader's own
// faults there (line and column of the end, no character).
[[nodiscard]] std::string pipe_xml_fault_at_end(std::string_view text, std::string_view message);

// One message read from the start of a stream that may hold more, or less, than one message.
struct PipeXmlMessage {
    enum class Status { complete, incomplete, failed };
    Status status = Status::incomplete;
    // complete: the root element's object; failed: null.
    Json value;
    // complete: the byte just after the root element's end.
    std::size_t end = 0;
    // failed, and incomplete: the error text that `parse_pipe_xml` gives for the same text.
    std::string error;
};

// Reads the first message of `text`. Incomplete when the text ends before the root element closes, also
// when it holds no element yet.
[[nodiscard]] PipeXmlMessage read_pipe_xml_message(std::string_view text);

}  // namespace zorvi::emis_pipes
