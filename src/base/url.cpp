/*
 * Parses URLs with the state machine of the WHATWG URL standard and writes them back as text.
 * `Url::parse` cleans the input and runs a single-use `UrlParser`, which fills a `Url` piece by
 * piece, taking missing pieces from the base URL when there is one. Components are percent-encoded
 * while they are parsed, so the accessors and `href` only join stored strings. The parser's states
 * share the read position, the current byte and one text buffer, and hand over to each other by
 * changing `state_`. `Origin` is derived from a finished URL.
 */
#include "base/url.h"

#include <array>
#include <atomic>
#include <cstddef>

#include <fmt/format.h>

#include "base/percent_encoding.h"
#include "base/unicode.h"

namespace zorvi {
namespace {

using percent_encoding::EncodeSet;

// Lies outside 0 to 255, so it can't be mistaken for a byte of the input.
constexpr int end_of_input = -1;

struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};
// "file" is special but has no default port. Membership also decides whether a backslash counts as
// a slash and whether an empty host is an error.
constexpr std::array<SpecialScheme, 6> special_schemes = {{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// The result points into the constant table and stays valid for the whole run; null means the
// scheme is not special.
const SpecialScheme* find_special_scheme(std::string_view scheme) {
    for (const SpecialScheme& special : special_schemes) {
        if (special.name == scheme) {
            return &special;
        }
    }
    return nullptr;
}

constexpr bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
constexpr char ascii_lower(int c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}
// Folds only `text`; `lower` must already be in lower case or nothing with capitals in it can
// match.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(text[i])) != lower[i]) {
            return false;
        }
    }
    return true;
}

bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}
// The parser turns "C|" into "C:" when it stores a file URL's first segment, so stored paths are
// tested with this stricter form.
bool is_normalized_windows_drive_letter(std::string_view text) {
    return is_windows_drive_letter(text) && text[1] == ':';
}
// "C:", "C|", "C:/x" and "C:#x" start with a drive letter; "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text) {
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) {
        return false;
    }
    return text.size() == 2 || std::string_view("/\\?#").find(text[2]) != std::string_view::npos;
}

// An encoded dot counts as a dot here, so "%2E%2e" climbs a level just as ".." does.
bool is_single_dot_segment(std::string_view segment) {
    return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}
bool is_double_dot_segment(std::string_view segment) {
    return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
           equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

// Drops leading and trailing C0 controls and spaces and every tab and newline, as browsers do for text pasted
// or written across lines, and makes the text well-formed UTF-8.
std::string clean_input(std::string_view input) {
    std::string valid = unicode::is_valid_utf8(input) ? std::string(input) : unicode::to_valid_utf8(input);
    std::string_view text = valid;
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and non-ASCII
    // text would be trimmed away.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
        text.remove_suffix(1);
    }
    std::string cleaned;
    cleaned.reserve(text.size());
    // Tabs and newlines inside the text go before parsing starts, so the parser can step back and
    // count bytes without meeting them: "ht\ntp:" reads as "http:".
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            cleaned += c;
        }
    }
    return cleaned;
}

// Input is well-formed UTF-8, so encoding byte by byte gives the encoding of each code point.
void append_encoded_byte(std::string& out, int c, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    // A byte in the set becomes '%' and two capital hex digits: 0x20 gives "%20". Other bytes are
    // copied.
    if (percent_encoding::encodes(set, byte)) {
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    } else {
        out += static_cast<char>(byte);
    }
}

}  // namespace

// The URL parser's state machine. Each state reads the code point at `pointer_`; a state that hands the
// same code point to the next state steps the pointer back first.
class UrlParser {
  public:
    // Keeps only a pointer to `base`, which must outlive the parser. The input is copied by the
    // cleaning, so the caller's text need not stay.
    UrlParser(std::string_view input, const Url* base) : input_(clean_input(input)), base_(base) {}

    // Feeds `step` one byte at a time and then once more with `end_of_input`, so that the last
    // state can finish its component. The end is tested after the step: a state that steps back at
    // the end brings the pointer below the size again and the next state sees `end_of_input` too.
    // The result is moved out, so a parser runs only once.
    Result<Url, UrlError> run() {
        for (;; ++pointer_) {
            // Works on bytes although it parses code points: the delimiters are all ASCII, and no
            // byte of a multi-byte UTF-8 sequence is. The cast keeps such bytes from becoming
            // negative.
            c_ = pointer_ < static_cast<std::ptrdiff_t>(input_.size())
                     ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                     : end_of_input;
            if (const auto error = step()) {
                return fail(*error);
            }
            if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) {
                return std::move(url_);
            }
        }
    }

  private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };
    using Step = std::optional<UrlError>;

    // Runs the current state on `c_`. An empty result means carry on; an error ends the parse.
    Step step() {
        switch (state_) {
            case State::scheme_start:
                return scheme_start();
            case State::scheme:
                return scheme();
            case State::no_scheme:
                return no_scheme();
            case State::special_relative_or_authority:
                return special_relative_or_authority();
            case State::path_or_authority:
                return path_or_authority();
            case State::relative:
                return relative();
            case State::relative_slash:
                return relative_slash();
            case State::special_authority_slashes:
                return special_authority_slashes();
            case State::special_authority_ignore_slashes:
                return special_authority_ignore_slashes();
            case State::authority:
                return authority();
            case State::host:
                return host();
            case State::port:
                return port();
            case State::file:
                return file();
            case State::file_slash:
                return file_slash();
            case State::file_host:
                return file_host();
            case State::path_start:
                return path_start();
            case State::path:
                return path();
            case State::opaque_path:
                return opaque_path();
            case State::query:
                return query();
            case State::fragment:
                return fragment();
        }
        return std::nullopt;
    }

    Step scheme_start() {
        if (is_ascii_alpha(c_)) {
            buffer_ += ascii_lower(c_);
            state_ = State::scheme;
        } else {
            reread_in(State::no_scheme);
        }
        return std::nullopt;
    }

    Step scheme() {
        if (is_ascii_alpha(c_) || is_ascii_digit(c_) || c_ == '+' || c_ == '-' || c_ == '.') {
            buffer_ += ascii_lower(c_);
        } else if (c_ == ':') {
            url_.scheme_ = std::move(buffer_);
            // A moved-from string has an unspecified value, and the next state expects an empty
            // buffer.
            buffer_.clear();
            // Tested before `special()`, which is true for "file" as well.
            if (url_.scheme_ == "file") {
                state_ = State::file;
            } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                state_ = State::special_relative_or_authority;
            } else if (special()) {
                state_ = State::special_authority_slashes;
            } else if (remaining_starts_with("/")) {
                state_ = State::path_or_authority;
                // Consumes the slash just seen, so the next state reads the byte after it.
                ++pointer_;
            } else {
                // Makes the path present even when nothing follows the colon; `opaque_path`
                // appends through the optional without testing it.
                url_.opaque_path_.emplace();
                state_ = State::opaque_path;
            }
        } else {
            // Not a scheme after all: read the whole input again as a relative reference.
            buffer_.clear();
            state_ = State::no_scheme;
            // The loop's increment brings this to 0, the first byte.
            pointer_ = -1;
        }
        return std::nullopt;
    }

    // A base with an opaque path has no segments to resolve against, so only a reference that
    // starts with '#' is accepted. It keeps the base's path and query and replaces the fragment.
    Step no_scheme() {
        if (base_ == nullptr || (base_->has_opaque_path() && c_ != '#')) {
            return UrlError::missing_scheme;
        }
        if (base_->has_opaque_path()) {
            url_.scheme_ = base_->scheme_;
            url_.opaque_path_ = base_->opaque_path_;
            url_.query_ = base_->query_;
            url_.fragment_.emplace();
            state_ = State::fragment;
        } else {
            reread_in(base_->scheme_ == "file" ? State::file : State::relative);
        }
        return std::nullopt;
    }

    Step special_relative_or_authority() {
        if (c_ == '/' && remaining_starts_with("/")) {
            state_ = State::special_authority_ignore_slashes;
            ++pointer_;
        } else {
            reread_in(State::relative);
        }
        return std::nullopt;
    }

    // One slash has been consumed already: a second one starts an authority, anything else belongs
    // to the path.
    Step path_or_authority() {
        if (c_ == '/') {
            state_ = State::authority;
        } else {
            reread_in(State::path);
        }
        return std::nullopt;
    }

    Step relative() {
        // Has to precede the test of the backslash, because `special()` looks at the scheme stored
        // in `url_`.
        url_.scheme_ = base_->scheme_;
        if (c_ == '/' || (special() && c_ == '\\')) {
            state_ = State::relative_slash;
            return std::nullopt;
        }
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c_ == '?') {
            start_query();
        } else if (c_ == '#') {
            start_fragment();
        } else if (c_ != end_of_input) {
            url_.query_.reset();
            shorten_path();
            reread_in(State::path);
        }
        return std::nullopt;
    }

    Step relative_slash() {
        if (special() && (c_ == '/' || c_ == '\\')) {
            state_ = State::special_authority_ignore_slashes;
        } else if (c_ == '/') {
            state_ = State::authority;
        } else {
            // One slash keeps the base's host, credentials and port but none of its path, so "/x"
            // starts from the root.
            copy_authority_from_base();
            reread_in(State::path);
        }
        return std::nullopt;
    }

    Step special_authority_slashes() {
        if (c_ == '/' && remaining_starts_with("/")) {
            state_ = State::special_authority_ignore_slashes;
            ++pointer_;
        } else {
            reread_in(State::special_authority_ignore_slashes);
        }
        return std::nullopt;
    }

    Step special_authority_ignore_slashes() {
        if (c_ != '/' && c_ != '\\') {
            reread_in(State::authority);
        }
        return std::nullopt;
    }

    // Collects the text up to the end of the authority; each '@' moves what came before it into the
    // credentials, and the rest is read again as the host.
    Step authority() {
        if (c_ == '@') {
            if (at_sign_seen_) {
                // An earlier '@' turns out to be part of the credentials, so it is put back in
                // encoded form: "a@b@h" gives the user name "a%40b" and the host "h".
                buffer_.insert(0, "%40");
            }
            at_sign_seen_ = true;
            take_credentials();
        } else if (ends_authority()) {
            if (at_sign_seen_ && buffer_.empty()) {
                return UrlError::missing_host;
            }
            // Goes back over the buffered bytes, with one more to offset the loop's increment. For
            // "h:80" before a slash that is 4 + 1, and the next byte read is the 'h'.
            pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_ += static_cast<char>(c_);
        }
        return std::nullopt;
    }

    Step host() {
        // Colons between brackets belong to the address: in "[::1]:80" only the last one starts
        // the port.
        if (c_ == ':' && !inside_brackets_) {
            if (buffer_.empty()) {
                return UrlError::missing_host;
            }
            if (const auto error = take_host()) {
                return error;
            }
            state_ = State::port;
        } else if (ends_authority()) {
            // The delimiter is not consumed, since `path_start` decides by it.
            --pointer_;
            // Only special URLs must have a host; for other schemes the empty text goes on to
            // `UrlHost::parse`.
            if (special() && buffer_.empty()) {
                return UrlError::missing_host;
            }
            if (const auto error = take_host()) {
                return error;
            }
            state_ = State::path_start;
        } else {
            if (c_ == '[') {
                inside_brackets_ = true;
            } else if (c_ == ']') {
                inside_brackets_ = false;
            }
            buffer_ += static_cast<char>(c_);
        }
        return std::nullopt;
    }

    Step port() {
        if (is_ascii_digit(c_)) {
            // Any port above 65535 fails, whatever follows, so the value never needs more than that.
            port_value_ = port_value_ * 10 + static_cast<std::uint32_t>(c_ - '0');
            port_digits_seen_ = true;
            if (port_value_ > 65535) {
                return UrlError::invalid_port;
            }
            return std::nullopt;
        }
        // A port may be followed only by the end of the authority, so "h:8a" fails.
        if (!ends_authority()) {
            return UrlError::invalid_port;
        }
        if (port_digits_seen_) {
            const auto port = static_cast<std::uint16_t>(port_value_);
            const SpecialScheme* special_scheme = find_special_scheme(url_.scheme_);
            if (special_scheme == nullptr || special_scheme->default_port != port) {
                url_.port_ = port;
            }
        }
        reread_in(State::path_start);
        return std::nullopt;
    }

    Step file() {
        url_.scheme_ = "file";
        url_.host_ = UrlHost::empty();
        if (c_ == '/' || c_ == '\\') {
            state_ = State::file_slash;
            return std::nullopt;
        }
        if (base_ == nullptr || base_->scheme_ != "file") {
            reread_in(State::path);
            return std::nullopt;
        }
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c_ == '?') {
            start_query();
        } else if (c_ == '#') {
            start_fragment();
        } else if (c_ != end_of_input) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(rest())) {
                shorten_path();
            } else {
                url_.path_.clear();
            }
            reread_in(State::path);
        }
        return std::nullopt;
    }

    Step file_slash() {
        if (c_ == '/' || c_ == '\\') {
            state_ = State::file_host;
            return std::nullopt;
        }
        if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(rest()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_.front())) {
                url_.path_.push_back(base_->path_.front());
            }
        }
        reread_in(State::path);
        return std::nullopt;
    }

    Step file_host() {
        if (c_ != end_of_input && c_ != '/' && c_ != '\\' && c_ != '?' && c_ != '#') {
            buffer_ += static_cast<char>(c_);
            return std::nullopt;
        }
        // Lets the next state see the delimiter, whichever way the buffer is used below.
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x" names a drive, not a host: the buffer goes on as the first path segment.
            state_ = State::path;
            return std::nullopt;
        }
        if (buffer_.empty()) {
            url_.host_ = UrlHost::empty();
        } else {
            auto parsed = UrlHost::parse(buffer_, true);
            if (!parsed) {
                return parsed.error();
            }
            url_.host_ = parsed->serialized() == "localhost" ? UrlHost::empty() : std::move(*parsed);
            buffer_.clear();
        }
        state_ = State::path_start;
        return std::nullopt;
    }

    Step path_start() {
        if (special()) {
            state_ = State::path;
            // A leading slash is consumed here; anything else is read again as the first byte of a
            // segment.
            if (c_ != '/' && c_ != '\\') {
                --pointer_;
            }
        } else if (c_ == '?') {
            start_query();
        } else if (c_ == '#') {
            start_fragment();
        } else if (c_ != end_of_input) {
            state_ = State::path;
            if (c_ != '/') {
                --pointer_;
            }
        }
        return std::nullopt;
    }

    // Encodes bytes into the buffer until a delimiter ends the segment, then stores the segment or
    // applies its dots. A backslash is a delimiter only in special URLs.
    Step path() {
        const bool slash = c_ == '/' || (special() && c_ == '\\');
        if (!slash && c_ != end_of_input && c_ != '?' && c_ != '#') {
            append_encoded_byte(buffer_, c_, EncodeSet::path);
            return std::nullopt;
        }
        if (is_double_dot_segment(buffer_)) {
            shorten_path();
            // Dots at the end of the path leave an empty segment, which keeps the trailing slash:
            // "/a/b/.." becomes "/a/" and not "/a". When a slash follows, the next segment takes
            // that place.
            if (!slash) {
                url_.path_.emplace_back();
            }
        } else if (is_single_dot_segment(buffer_)) {
            if (!slash) {
                url_.path_.emplace_back();
            }
        } else {
            // Only the first segment of a file URL can be a drive, so "C|" becomes "C:" there and
            // stays unchanged deeper in the path.
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
                buffer_[1] = ':';
            }
            url_.path_.push_back(std::move(buffer_));
        }
        // Needed on every branch: after the move the value is unspecified, and dot segments are
        // still in the buffer.
        buffer_.clear();
        if (c_ == '?') {
            start_query();
        } else if (c_ == '#') {
            start_fragment();
        }
        return std::nullopt;
    }

    Step opaque_path() {
        if (c_ == '?') {
            start_query();
        } else if (c_ == '#') {
            start_fragment();
        } else if (c_ == ' ') {
            // A space just before the query or fragment is encoded, so that it survives their removal.
            *url_.opaque_path_ += remaining_starts_with("?") || remaining_starts_with("#") ? "%20" : " ";
        } else if (c_ != end_of_input) {
            append_encoded_byte(*url_.opaque_path_, c_, EncodeSet::c0_control);
        }
        return std::nullopt;
    }

    Step query() {
        if (c_ == '#') {
            start_fragment();
        } else if (c_ != end_of_input) {
            // The optional is set because `start_query` emplaces it before this state is entered.
            append_encoded_byte(*url_.query_, c_, special() ? EncodeSet::special_query : EncodeSet::query);
        }
        return std::nullopt;
    }

    Step fragment() {
        if (c_ != end_of_input) {
            append_encoded_byte(*url_.fragment_, c_, EncodeSet::fragment);
        }
        return std::nullopt;
    }

    bool special() const { return find_special_scheme(url_.scheme_) != nullptr; }

    // The backslash ends the authority only in special URLs, where it stands for a slash.
    bool ends_authority() const {
        return c_ == end_of_input || c_ == '/' || c_ == '?' || c_ == '#' || (special() && c_ == '\\');
    }

    // Looks at what follows the current byte, not at the byte itself. At the end of the input
    // `next` is one past the size, and the test keeps `substr` from throwing.
    bool remaining_starts_with(std::string_view text) const {
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next <= input_.size() && std::string_view(input_).substr(next).starts_with(text);
    }

    // The input from the current code point on.
    std::string_view rest() const {
        const auto at = static_cast<std::size_t>(pointer_);
        return at < input_.size() ? std::string_view(input_).substr(at) : std::string_view();
    }

    // The step back cancels the increment in `run`, so the next state gets the same byte, or
    // `end_of_input` again.
    void reread_in(State next) {
        state_ = next;
        --pointer_;
    }

    // The emplace also empties a query taken over from the base, and it makes "?" with nothing
    // after it present but empty.
    void start_query() {
        url_.query_.emplace();
        state_ = State::query;
    }

    void start_fragment() {
        url_.fragment_.emplace();
        state_ = State::fragment;
    }

    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    // The first ':' of the credentials separates the user name from the password.
    void take_credentials() {
        for (char c : buffer_) {
            // The flag outlives the call, so text after a later '@' still goes to the password:
            // "u:p@q@h" gives "u" and "p%40q". Further colons are part of the password.
            if (c == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            append_encoded_byte(password_token_seen_ ? url_.password_ : url_.username_,
                                static_cast<unsigned char>(c), EncodeSet::userinfo);
        }
        buffer_.clear();
    }

    Step take_host() {
        auto parsed = UrlHost::parse(buffer_, special());
        if (!parsed) {
            return parsed.error();
        }
        url_.host_ = std::move(*parsed);
        buffer_.clear();
        return std::nullopt;
    }

    // A file URL never loses its drive letter to "..".
    void shorten_path() {
        if (url_.scheme_ == "file" && url_.path_.size() == 1 &&
            is_normalized_windows_drive_letter(url_.path_[0])) {
            return;
        }
        // Extra ".." segments at the root have no effect.
        if (!url_.path_.empty()) {
            url_.path_.pop_back();
        }
    }

    const std::string input_;
    const Url* const base_;
    Url url_;
    State state_ = State::scheme_start;
    // Signed, because stepping back at the first byte makes it -1 until the loop increments it.
    std::ptrdiff_t pointer_ = 0;
    int c_ = end_of_input;
    // Holds the scheme, authority, host or path segment being read. Each state leaves it empty for
    // the next one, except that `file_host` passes a drive letter on to `path` in it.
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    bool port_digits_seen_ = false;
    std::uint32_t port_value_ = 0;
};

Origin Origin::tuple(std::string scheme, UrlHost host, std::optional<std::uint16_t> port) {
    Origin origin;
    origin.scheme_ = std::move(scheme);
    origin.host_ = std::move(host);
    origin.port_ = port;
    return origin;
}

// Each call draws a new id, starting from 1; the atomic counter keeps ids distinct across threads.
Origin Origin::opaque() {
    static std::atomic<std::uint64_t> last_id{0};
    Origin origin;
    origin.opaque_id_ = ++last_id;
    return origin;
}

std::string Origin::serialize() const {
    if (is_opaque() || !host_) {
        return "null";
    }
    std::string out = scheme_ + "://" + host_->serialized();
    if (port_) {
        out += fmt::format(":{}", *port_);
    }
    return out;
}

// Without a base, a relative reference such as "/x" fails with `missing_scheme`.
Result<Url, UrlError> Url::parse(std::string_view input) {
    return UrlParser(input, nullptr).run();
}

Result<Url, UrlError> Url::parse(std::string_view input, const Url& base) {
    return UrlParser(input, &base).run();
}

bool Url::is_special() const {
    return find_special_scheme(scheme_) != nullptr;
}

// A query or fragment that is present but empty keeps its '?' or '#', unlike in `search` and
// `hash`.
std::string Url::href() const {
    std::string out = scheme_ + ':';
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) {
                out += ':';
                out += password_;
            }
            out += '@';
        }
        out += host();
    } else if (!opaque_path_ && path_.size() > 1 && path_.front().empty()) {
        // Without a host, a path that starts with an empty segment would read as an authority.
        out += "/.";
    }
    out += pathname();
    if (query_) {
        out += '?';
        out += *query_;
    }
    if (fragment_) {
        out += '#';
        out += *fragment_;
    }
    return out;
}

Origin Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL belongs to the origin of the web page URL that its path holds.
        const auto inner = parse(pathname());
        // The recursion ends after one level, because the inner URL is never a blob URL itself.
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
            return inner->origin();
        }
        return Origin::opaque();
    }
    // "file" is left out, so file URLs get an opaque origin, a new one on each call.
    constexpr std::string_view tuple_schemes[] = {"ftp", "http", "https", "ws", "wss"};
    for (std::string_view scheme : tuple_schemes) {
        if (scheme_ == scheme && host_) {
            return Origin::tuple(scheme_, *host_, port_);
        }
    }
    return Origin::opaque();
}

std::string Url::host() const {
    if (!host_) {
        return {};
    }
    // The port appears only when it differs from the scheme's default, because the parser stores
    // no other.
    return port_ ? fmt::format("{}:{}", host_->serialized(), *port_) : host_->serialized();
}

std::string Url::hostname() const {
    return host_ ? host_->serialized() : std::string();
}

std::string Url::port() const {
    return port_ ? fmt::format("{}", *port_) : std::string();
}

// Each segment brings its own leading slash: "a" and an empty segment give "/a/", and no segments
// give an empty string.
std::string Url::pathname() const {
    if (opaque_path_) {
        return *opaque_path_;
    }
    std::string out;
    for (const std::string& segment : path_) {
        out += '/';
        out += segment;
    }
    return out;
}

// Gives an empty string both for a missing query and for a bare '?'.
std::string Url::search() const {
    return query_ && !query_->empty() ? '?' + *query_ : std::string();
}

std::string Url::hash() const {
    return fragment_ && !fragment_->empty() ? '#' + *fragment_ : std::string();
}

}  // namespace zorvi
