// Cuts the byte stream of the pipe into messages. EMIS writes its XML messages with no frame around them,
// several in one write or one across many, so a message ends where its root element closes. The framer
// keeps the bytes of the unfinished message and looks at each byte once, so that a large push in many
// pieces costs linear time; only a place where the root may have closed is handed to the XML reader.
// One reader thread owns a framer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zorvi::emis_pipes {

struct FramedMessage {
    // The document of a message, or the reader's error text for bytes that are no message.
    bool failed = false;
    Json document;
    std::string error;
    std::string text;  // the message's bytes
};

class MessageFramer {
  public:
    void append(std::string_view bytes);

    // The next whole message, or a fault (after which the buffer is empty); none while more bytes are
    // needed. White space and byte-order marks between messages are skipped.
    [[nodiscard]] bool next(FramedMessage& out);

    // Bytes of an unfinished message (white space between messages not counted).
    [[nodiscard]] std::size_t pending_bytes() const { return buffer_.size() - start_; }
    // What the XML reader says of the unfinished message; empties the buffer.
    [[nodiscard]] FramedMessage abandon();

  private:
    enum class State {
        text,
        after_lt,
        open_name,
        in_tag,
        in_quote,
        tag_slash,
        close_name,
        comment,
        cdata,
        instruction,
        declaration
    };

    void skip_separators();
    // The end of a stretch that may hold a whole message, or npos when the bytes so far cannot.
    [[nodiscard]] std::size_t scan();
    void reset_scan();
    void consume(std::size_t end);

    std::string buffer_;
    std::size_t start_ = 0;  // first byte of the unfinished message
    std::size_t at_ = 0;     // next byte to scan
    State state_ = State::text;
    char quote_ = 0;
    int bracket_depth_ = 0;
    std::string name_;
    std::vector<std::string> open_;
};

}  // namespace zorvi::emis_pipes
