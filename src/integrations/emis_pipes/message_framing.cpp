/*
 * Turns appended bytes into messages in two steps: scan walks the buffer with a small state
 * machine and stops where the root may have closed or the markup looks wrong, then
 * read_pipe_xml_message judges the stretch from start_ to there. The scan's place, state and open
 * names last between calls, so next goes on where it stopped once more bytes are appended. Those
 * members describe the message at start_, so whatever moves start_ or cuts the buffer must be
 * followed by reset_scan.
 */
#include "integrations/emis_pipes/message_framing.h"

#include "base/unicode.h"
#include "integrations/emis_pipes/pipe_xml.h"
#include "js/text.h"

namespace zorvi::emis_pipes {
namespace {

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Delimiters that end a tag name, and that cannot begin one after "<". Bytes of 0x80 and above are
// taken as part of the name, so a character cut between reads does no harm here.
bool ends_ascii_name(char c) {
    switch (c) {
        case '"':
        case '\'':
        case '&':
        case '/':
        case ';':
        case '<':
        case '=':
        case '>':
            return true;
        default:
            return is_ascii_space(c);
    }
}

// Whether the bytes from `at` on may still grow into `word`.
bool may_become(std::string_view rest, std::string_view word) {
    return rest.size() < word.size() && word.starts_with(rest);
}

}  // namespace

void MessageFramer::append(std::string_view bytes) {
    buffer_.append(bytes);
}

// Moves start_ past white space without erasing it, unless nothing else is left. It stops at a
// character not yet whole, which next looks at again after the next append.
void MessageFramer::skip_separators() {
    while (start_ < buffer_.size()) {
        const auto lead = static_cast<unsigned char>(buffer_[start_]);
        // A character cut between two reads is judged when its other bytes have come.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (start_ + length > buffer_.size() && lead >= 0x80)
            return;
        std::size_t next = start_;
        const char32_t c = unicode::next_code_point(buffer_, next);
        if (!js::is_whitespace(c))
            break;
        start_ = next;
    }
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    if (at_ < start_)
        at_ = start_;
}

void MessageFramer::reset_scan() {
    at_ = start_;
    state_ = State::text;
    quote_ = 0;
    bracket_depth_ = 0;
    name_.clear();
    open_.clear();
}

void MessageFramer::consume(std::size_t end) {
    buffer_.erase(0, end);
    start_ = 0;
    reset_scan();
}

bool MessageFramer::next(FramedMessage& out) {
    // Nothing of the current message has been scanned yet, so separators that came with the last
    // append can still be dropped.
    if (at_ == start_) {
        skip_separators();
        reset_scan();
    }
    while (true) {
        const std::size_t end = scan();
        if (end == std::string::npos)
            return false;
        const std::string_view candidate = std::string_view(buffer_).substr(start_, end - start_);
        PipeXmlMessage message = read_pipe_xml_message(candidate);
        // The stretch held no whole message after all. The scan goes on from at_, not from start_;
        // each stop has moved at_ or changed state_, so the loop cannot stick at one place.
        if (message.status == PipeXmlMessage::Status::incomplete)
            continue;
        out.failed = message.status == PipeXmlMessage::Status::failed;
        // A fault throws away all that is buffered, whole messages behind it included:
        // "<a></b><ok/>" gives one fault and no "ok".
        if (out.failed) {
            out.document = nullptr;
            out.error = std::move(message.error);
            out.text = candidate.substr(0);
            buffer_.clear();
            start_ = 0;
            reset_scan();
            return true;
        }
        out.document = std::move(message.value);
        out.error.clear();
        // The text is copied before consume, because candidate looks into buffer_. message.end
        // counts from start_, hence the sum in the next step.
        out.text = candidate.substr(0, message.end);
        consume(start_ + message.end);
        // Done now rather than at the next call, so that pending_bytes does not count the
        // separators behind this message.
        skip_separators();
        reset_scan();
        return true;
    }
}

FramedMessage MessageFramer::abandon() {
    FramedMessage out;
    out.failed = true;
    out.text = buffer_.substr(start_);
    auto parsed = parse_pipe_xml(out.text);
    // Bytes that hold only a comment or a declaration are no message either: they end where the next
    // message never came, and say so in the reader's form.
    out.error = parsed ? pipe_xml_fault_at_end(out.text, "Unexpected end") : parsed.error();
    buffer_.clear();
    start_ = 0;
    reset_scan();
    return out;
}

std::size_t MessageFramer::scan() {
    const std::string_view bytes = buffer_;
    while (at_ < bytes.size()) {
        const char c = bytes[at_];
        switch (state_) {
            case State::text:
                if (c == '<') {
                    state_ = State::after_lt;
                } else if (open_.empty() && !is_ascii_space(c)) {
                    // Text before the root, which the reader reports, once its character is whole.
                    std::size_t next = at_;
                    const auto lead = static_cast<unsigned char>(c);
                    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
                    // at_ stays on the character, so if it is the first of the message the next
                    // call sees at_ == start_ and can still skip it, as with a byte-order mark cut
                    // after its first byte.
                    if (at_ + length > bytes.size())
                        return std::string::npos;
                    (void)unicode::next_code_point(bytes, next);
                    at_ = next;
                    return at_;
                }
                ++at_;
                break;
            case State::after_lt: {
                const std::string_view rest = bytes.substr(at_);
                if (c == '!') {
                    const std::string_view after = rest.substr(1);
                    if (after.starts_with("--")) {
                        state_ = State::comment;
                        // at_ is on the "!", so 3 passes "!--" and, below, 8 passes "![CDATA[".
                        at_ += 3;
                    } else if (after.starts_with("[CDATA[")) {
                        state_ = State::cdata;
                        at_ += 8;
                    } else if (may_become(after, "--") || may_become(after, "[CDATA[")) {
                        // at_ stays on the "!", and the choice is made anew with more bytes: "<!-"
                        // may yet open a comment, while "<!D" is a declaration at once.
                        return std::string::npos;
                    } else {
                        state_ = State::declaration;
                        bracket_depth_ = 0;
                        ++at_;
                    }
                } else if (c == '?') {
                    // The reader counts this "?" towards the closing "?>".
                    state_ = State::instruction;
                } else if (c == '/') {
                    state_ = State::close_name;
                    name_.clear();
                    ++at_;
                } else if (ends_ascii_name(c)) {
                    // "<" before a blank or a delimiter: the reader reports it.
                    return ++at_;
                } else {
                    // at_ is not moved: this byte is the first of the name, and open_name reads it
                    // again.
                    state_ = State::open_name;
                    name_.clear();
                }
                break;
            }
            case State::open_name:
                if (ends_ascii_name(c)) {
                    // The delimiter is left for in_tag, which must see the "/" of "<R/>" or the
                    // ">" of "<R>" itself.
                    open_.push_back(name_);
                    state_ = State::in_tag;
                    // Nested too deeply: the reader gets the stretch at once, not only when the
                    // root closes.
                    if (open_.size() > max_pipe_xml_depth)
                        return at_;
                } else {
                    name_ += c;
                    ++at_;
                }
                break;
            case State::in_tag:
                ++at_;
                if (c == '"' || c == '\'') {
                    // Until the same quote comes again, ">" and "/" are plain text, as in a='/>'.
                    quote_ = c;
                    state_ = State::in_quote;
                } else if (c == '/') {
                    state_ = State::tag_slash;
                } else if (c == '>') {
                    state_ = State::text;
                }
                break;
            case State::in_quote:
                ++at_;
                if (c == quote_)
                    state_ = State::in_tag;
                break;
            case State::tag_slash:
                ++at_;
                if (c != '>')
                    return at_;
                // open_ cannot be empty here: a tag's states are reached only through open_name,
                // which pushed its name.
                open_.pop_back();
                state_ = State::text;
                if (open_.empty())
                    return at_;
                break;
            case State::close_name:
                ++at_;
                if (c == '>') {
                    state_ = State::text;
                    // A close tag that matches nothing open goes to the reader, which words the
                    // fault. Blanks were left out of name_, so "</R >" still matches "R".
                    if (open_.empty() || open_.back() != name_)
                        return at_;
                    open_.pop_back();
                    if (open_.empty())
                        return at_;
                } else if (!is_ascii_space(c)) {
                    name_ += c;
                }
                break;
            case State::comment:
            case State::cdata:
            case State::instruction: {
                const std::string_view terminator = state_ == State::comment ? "-->"
                                                    : state_ == State::cdata ? "]]>"
                                                                             : "?>";
                const auto found = bytes.find(terminator, at_);
                if (found == std::string_view::npos) {
                    // The terminator may be cut between reads, so its length less one is searched
                    // again: of 100 bytes without "-->", the search resumes at 98. The outer max
                    // keeps it from going back into the opening: for "<!---" the sum gives 3 but
                    // at_ stays 4, or a following ">" would close the comment with the opening's
                    // own dash.
                    at_ = std::max(
                        at_, bytes.size() > terminator.size() ? bytes.size() - terminator.size() + 1 : at_);
                    return std::string::npos;
                }
                at_ = found + terminator.size();
                state_ = State::text;
                break;
            }
            case State::declaration:
                ++at_;
                if (c == '[') {
                    ++bracket_depth_;
                } else if (c == ']') {
                    // A ">" inside the brackets of a declaration does not end it; a stray "]"
                    // leaves the depth at 0.
                    bracket_depth_ = bracket_depth_ > 0 ? bracket_depth_ - 1 : 0;
                } else if (c == '>' && bracket_depth_ == 0) {
                    state_ = State::text;
                }
                break;
        }
    }
    return std::string::npos;
}

}  // namespace zorvi::emis_pipes
