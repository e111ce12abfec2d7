// URLs as the WHATWG URL Standard parses, resolves and serialises them, with their origins. The page
// bridge judges a page's committed origin by this parser, so it follows the standard to the letter rather
// than guessing what a text might mean. Values; pure functions; any thread.
//
// Input is UTF-8; ill-formed sequences count as U+FFFD. Hosts that need internationalised domain mapping
// are refused (see url_host.h). Parsing takes time linear in the input and never recurses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url_error.h"
#include "base/url_host.h"

namespace zorvi {

// A web origin: a scheme, host and port tuple, or an opaque origin that is the same only as itself and its
// copies.
class Origin {
  public:
    [[nodiscard]] static Origin tuple(std::string scheme, UrlHost host, std::optional<std::uint16_t> port);
    // A new opaque origin, unlike every other one made before.
    [[nodiscard]] static Origin opaque();

    [[nodiscard]] bool is_opaque() const { return opaque_id_ != 0; }
    // Empty for an opaque origin.
    [[nodiscard]] const std::string& scheme() const { return scheme_; }
    [[nodiscard]] const std::optional<UrlHost>& host() const { return host_; }
    [[nodiscard]] std::optional<std::uint16_t> port() const { return port_; }

    // "https://example.org" or "http://127.0.0.1:8080" (no default port); "null" when opaque.
    [[nodiscard]] std::string serialize() const;

    // Same origin: equal tuples, or the very same opaque origin.
    friend bool operator==(const Origin&, const Origin&) = default;

  private:
    Origin() = default;

    std::string scheme_;
    std::optional<UrlHost> host_;
    std::optional<std::uint16_t> port_;
    std::uint64_t opaque_id_ = 0;
};

class Url {
  public:
    // Parses an absolute URL. Returns the reason when `input` is none.
    [[nodiscard]] static Result<Url, UrlError> parse(std::string_view input);
    // Parses `input` against `base`, so that relative references resolve. Returns the reason when `input`
    // is no URL, even with the base.
    [[nodiscard]] static Result<Url, UrlError> parse(std::string_view input, const Url& base);

    // The URL that `reference` names with this URL as its base; as parse(reference, *this).
    [[nodiscard]] Result<Url, UrlError> resolve(std::string_view reference) const {
        return parse(reference, *this);
    }

    // The serialised URL.
    [[nodiscard]] std::string href() const;
    [[nodiscard]] Origin origin() const;

    // The component getters, as a browser's URL object shows them: "https:", "example.org:8443", "?a=b".
    [[nodiscard]] std::string protocol() const { return scheme_ + ':'; }
    [[nodiscard]] const std::string& username() const { return username_; }
    [[nodiscard]] const std::string& password() const { return password_; }
    [[nodiscard]] std::string host() const;
    [[nodiscard]] std::string hostname() const;
    [[nodiscard]] std::string port() const;
    [[nodiscard]] std::string pathname() const;
    [[nodiscard]] std::string search() const;
    [[nodiscard]] std::string hash() const;

    // The parsed parts. The scheme is lower-case without ':'; the port is absent when it is the scheme's
    // default; query and fragment are absent when the URL has no '?' or '#' (and empty when it has one with
    // nothing after it).
    [[nodiscard]] const std::string& scheme() const { return scheme_; }
    [[nodiscard]] bool is_special() const;
    [[nodiscard]] const std::optional<UrlHost>& parsed_host() const { return host_; }
    [[nodiscard]] std::optional<std::uint16_t> port_number() const { return port_; }
    // An opaque path is the text after "scheme:" in a URL such as "mailto:a@b"; it has no segments.
    [[nodiscard]] bool has_opaque_path() const { return opaque_path_.has_value(); }
    [[nodiscard]] const std::optional<std::string>& opaque_path() const { return opaque_path_; }
    // The percent-encoded segments of a hierarchical path ("/a/b/" has "a", "b" and "").
    [[nodiscard]] const std::vector<std::string>& path_segments() const { return path_; }
    [[nodiscard]] const std::optional<std::string>& query() const { return query_; }
    [[nodiscard]] const std::optional<std::string>& fragment() const { return fragment_; }

    friend bool operator==(const Url&, const Url&) = default;

  private:
    friend class UrlParser;
    Url() = default;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<UrlHost> host_;
    std::optional<std::uint16_t> port_;
    std::optional<std::string> opaque_path_;
    std::vector<std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace zorvi
