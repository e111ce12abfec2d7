#include "base/url.h"

#include <string>

#include <gtest/gtest.h>

namespace zorvi {
namespace {

// Parses `input` against `base` when one is given; a base that fails fails the case.
Result<Url, UrlError> parse(std::string_view input, const char* base = nullptr) {
    if (base == nullptr) {
        return Url::parse(input);
    }
    auto base_url = Url::parse(base);
    if (!base_url) {
        return fail(base_url.error());
    }
    return Url::parse(input, *base_url);
}

std::string href_or_error(const Result<Url, UrlError>& url) {
    return url ? url->href() : "<" + std::string(describe(url.error())) + ">";
}

// The serialisation is a fixed point: parsing it again gives the same URL.
void expect_round_trip(const Url& url) {
    const auto again = Url::parse(url.href());
    ASSERT_TRUE(again) << url.href();
    EXPECT_EQ(*again, url) << url.href();
}

TEST(Url, OriginsOfPages) {
    struct Case {
        const char* input;
        const char* origin;
    };
    const Case cases[] = {
        {"https://app.zorvi.example/path?x#y", "https://app.zorvi.example"},
        {"HTTPS://APP.Zorvi.Example:443/", "https://app.zorvi.example"},  // default port dropped
        {"https://app.zorvi.example:8443/", "https://app.zorvi.example:8443"},
        {"https://user:secret@app.zorvi.example/", "https://app.zorvi.example"},
        {"https://app.zorvi.example./", "https://app.zorvi.example."},  // a different origin
        {"https://app.zorvi.example.evil.test/", "https://app.zorvi.example.evil.test"},
        {"https://app.zorvi.example@evil.test/", "https://evil.test"},
        {"https://evil.test\\@app.zorvi.example/", "https://evil.test"},  // backslash ends the authority
        {"https://app.zorvi.example%2eevil.test/", "https://app.zorvi.example.evil.test"},
        {"https:\\\\app.zorvi.example", "https://app.zorvi.example"},
        {"  https://app.zorvi.\nexample/\t", "https://app.zorvi.example"},
        {"http://127.0.0.1:47115/presence", "http://127.0.0.1:47115"},
        {"http://0x7f.1/", "http://127.0.0.1"},
        {"wss://[::1]:443/", "wss://[::1]"},
        {"blob:https://app.zorvi.example/5a4f", "https://app.zorvi.example"},
        {"blob:blob:https://app.zorvi.example/", "null"},
        {"blob:ws://app.zorvi.example/", "null"},
        {"file:///C:/Users/a/scan.pdf", "null"},
        {"data:text/html,<p>x</p>", "null"},
        {"about:blank", "null"},
        {"zorvi://open?patient=1", "null"},
    };
    for (const Case& c : cases) {
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->origin().serialize(), c.origin) << c.input;
    }
}

TEST(Url, SameOriginComparesTuplesAndOpaqueIdentity) {
    const Origin app = Url::parse("https://app.zorvi.example/a")->origin();
    EXPECT_EQ(app, Url::parse("https://APP.zorvi.example:443/b?c")->origin());
    EXPECT_NE(app, Url::parse("http://app.zorvi.example/")->origin());
    EXPECT_NE(app, Url::parse("https://app.zorvi.example:444/")->origin());
    EXPECT_NE(app, Url::parse("https://ext.zorvi.example/")->origin());

    // Every opaque origin is a new one: two pages of the same data: URL do not share an origin.
    const Url data = *Url::parse("data:text/plain,x");
    const Origin opaque = data.origin();
    const Origin& copy = opaque;
    EXPECT_TRUE(opaque.is_opaque());
    EXPECT_EQ(opaque, copy);
    EXPECT_NE(opaque, data.origin());
    EXPECT_NE(opaque, Origin::opaque());
}

TEST(Url, FilePathsWithDriveLetters) {
    struct Case {
        const char* input;
        const char* base;
        const char* href;
        const char* hostname;
    };
    const Case cases[] = {
        {"file:///C:/Users/a/scan.pdf", nullptr, "file:///C:/Users/a/scan.pdf", ""},
        {"file:///C|/x", nullptr, "file:///C:/x", ""},
        {"file://C:/x", nullptr, "file:///C:/x", ""},  // a drive, not a host
        {"file:c:\\Users\\x y", nullptr, "file:///c:/Users/x%20y", ""},
        {"FILE://LOCALHOST/C:/x", nullptr, "file:///C:/x", ""},
        {"file://Server/share/x.pdf", nullptr, "file://server/share/x.pdf", "server"},
        {"file:///C:/../../x", nullptr, "file:///C:/x", ""},  // ".." never removes the drive
        {"file:///C:/a/%2e%2E/b", nullptr, "file:///C:/b", ""},
        {"..\\..\\..\\y", "file:///C:/a/b", "file:///C:/y", ""},
        {"/D:/z", "file:///C:/a", "file:///D:/z", ""},
        {"/z", "file:///C:/a", "file:///C:/z", ""},  // a rooted path stays on the base's drive
        {"D|", "file:///C:/a/b", "file:///D:", ""},
        {"?q", "file://server/share/x", "file://server/share/x?q", "server"},
        {"file:/a/../../b", nullptr, "file:///b", ""},
    };
    for (const Case& c : cases) {
        const auto url = parse(c.input, c.base);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
        EXPECT_EQ(url->hostname(), c.hostname) << c.input;
        expect_round_trip(*url);
    }
}

TEST(Url, Ipv4InEveryNumberForm) {
    const std::pair<const char*, const char*> addresses[] = {
        {"127.0.0.1", "127.0.0.1"},   {"0x7f.0.0.1", "127.0.0.1"},       {"0177.0.0.1", "127.0.0.1"},
        {"2130706433", "127.0.0.1"},  {"0x7F000001", "127.0.0.1"},       {"127.1", "127.0.0.1"},
        {"127.0.1", "127.0.0.1"},     {"127.0.0.1.", "127.0.0.1"},       {"0x", "0.0.0.0"},
        {"0X.00.0", "0.0.0.0"},       {"4294967295", "255.255.255.255"}, {"1.0x10000", "1.1.0.0"},
        {"%31%32%37.1", "127.0.0.1"},
    };
    for (auto [host, address] : addresses) {
        const auto url = Url::parse(std::string("http://") + host + "/");
        ASSERT_TRUE(url) << host;
        EXPECT_EQ(url->hostname(), address) << host;
        EXPECT_EQ(url->parsed_host()->kind(), UrlHost::Kind::ipv4) << host;
    }
    for (const char* host : {"4294967296", "256.0.0.1", "1.2.3.4.5", "0x100000000", "09.1", "1.2.3.08",
                             "1..2", "foo.0x", "1.2.3.4294967296", "99999999999999999999"}) {
        const auto url = Url::parse(std::string("http://") + host + "/");
        EXPECT_EQ(href_or_error(url), "<URL host is not a valid IPv4 address>") << host;
    }
    // Only the last label decides: these are domains, and other schemes' hosts are opaque.
    EXPECT_EQ(Url::parse("http://1.2.3.foo/")->parsed_host()->kind(), UrlHost::Kind::domain);
    EXPECT_EQ(Url::parse("sc://127.1/")->hostname(), "127.1");
    EXPECT_EQ(Url::parse("sc://127.1/")->parsed_host()->kind(), UrlHost::Kind::opaque);
}

TEST(Url, Ipv6CompressionAndEmbeddedIpv4) {
    const std::pair<const char*, const char*> addresses[] = {
        {"[::1]", "[::1]"},
        {"[0:0:0:0:0:0:0:1]", "[::1]"},
        {"[::]", "[::]"},
        {"[2001:DB8:0:0:1:0:0:1]", "[2001:db8::1:0:0:1]"},  // the first of two equal runs
        {"[0:1:0:0:2:0:0:0]", "[0:1:0:0:2::]"},             // the longest run
        {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},         // a single zero stays
        {"[1:0::]", "[1::]"},
        {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
        {"[::127.0.0.1]", "[::7f00:1]"},
        {"[0001:02:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8]"},
    };
    for (auto [host, serialized] : addresses) {
        const auto url = Url::parse(std::string("https://") + host + ":8443/");
        ASSERT_TRUE(url) << host;
        EXPECT_EQ(url->hostname(), serialized) << host;
        EXPECT_EQ(url->host(), std::string(serialized) + ":8443") << host;
    }
    for (const char* host : {"[::1::]", "[1:2:3:4:5:6:7:8:9]", "[1:2:3:4:5:6:7]", "[::1.2.3]", "[::01.2.3.4]",
                             "[::1.2.3.4.5]", "[::256.0.0.1]", "[1:2:3:4:5:6:7:1.2.3.4]", "[:1]", "[1:]",
                             "[12345::]", "[::1]x", "[::1", "[%31::]", "[]"}) {
        const auto url = Url::parse(std::string("http://") + host + "/");
        EXPECT_EQ(href_or_error(url), "<URL host is not a valid IPv6 address>") << host;
    }
}

TEST(Url, PercentEncodesEachComponentWithItsOwnSet) {
    struct Case {
        const char* input;
        const char* href;
    };
    const Case cases[] = {
        {"https://h/a b<c>\"`{}^|", "https://h/a%20b%3Cc%3E%22%60%7B%7D%5E|"},
        {"https://h/?a'b c\"<>`", "https://h/?a%27b%20c%22%3C%3E`"},
        {"sc://h/?a'b", "sc://h/?a'b"},  // only special queries encode '
        {"https://h/#a b`<>\"'", "https://h/#a%20b%60%3C%3E%22'"},
        {"https://a b:c@d@h/", "https://a%20b:c%40d@h/"},
        {"https://u:p:q;=@h/", "https://u:p%3Aq%3B%3D@h/"},
        {"https://h/\xC3\xA9?\xC3\xA9#\xC3\xA9", "https://h/%C3%A9?%C3%A9#%C3%A9"},
        {"https://h/\xFF", "https://h/%EF%BF%BD"},   // ill-formed UTF-8 counts as U+FFFD
        {"https://h/%41%2G%", "https://h/%41%2G%"},  // escapes are kept as they are
        {"https://h/a/%2e%2E/b/./c/..", "https://h/b/"},
        {"mailto:a b@c?subject=x y", "mailto:a b@c?subject=x%20y"},
        {"sc:a \x01\x7F", "sc:a %01%7F"},
        {"sc:a  ?b", "sc:a %20?b"},
        {"sc://a\x01"
         "b/",
         "sc://a%01b/"},
    };
    for (const Case& c : cases) {
        const auto url = Url::parse(c.input);
        EXPECT_EQ(href_or_error(url), c.href) << c.input;
        if (url) {
            expect_round_trip(*url);
        }
    }
}

TEST(Url, ComponentGetters) {
    const Url url = *Url::parse("HTTPS://us%20er:pa@App.Zorvi.Example:8443/a/b;c?q=1&r#frag");
    EXPECT_EQ(url.protocol(), "https:");
    EXPECT_EQ(url.username(), "us%20er");
    EXPECT_EQ(url.password(), "pa");
    EXPECT_EQ(url.host(), "app.zorvi.example:8443");
    EXPECT_EQ(url.hostname(), "app.zorvi.example");
    EXPECT_EQ(url.port(), "8443");
    EXPECT_EQ(url.port_number(), 8443);
    EXPECT_EQ(url.pathname(), "/a/b;c");
    EXPECT_EQ(url.search(), "?q=1&r");
    EXPECT_EQ(url.hash(), "#frag");
    EXPECT_TRUE(url.is_special());
    EXPECT_EQ(url.path_segments(), (std::vector<std::string>{"a", "b;c"}));

    // An empty query or fragment shows as nothing but still serialises.
    const Url empty = *Url::parse("https://h?#");
    EXPECT_EQ(empty.search(), "");
    EXPECT_EQ(empty.hash(), "");
    EXPECT_EQ(empty.query(), "");
    EXPECT_EQ(empty.href(), "https://h/?#");

    const Url opaque = *Url::parse("mailto:support@zorvi.example");
    EXPECT_TRUE(opaque.has_opaque_path());
    EXPECT_EQ(opaque.pathname(), "support@zorvi.example");
    EXPECT_EQ(opaque.host(), "");
    EXPECT_FALSE(opaque.parsed_host());
}

TEST(Url, NonSpecialSchemesKeepTheirShape) {
    struct Case {
        const char* input;
        const char* href;
    };
    const Case cases[] = {
        {"sc://", "sc://"},
        {"sc://H%4F/x", "sc://H%4F/x"},  // opaque hosts keep case and escapes
        {"sc:/.//x", "sc:/.//x"},        // a leading empty segment cannot pass for an authority
        {"sc:/a/..//x", "sc:/.//x"},
        {"sc://h:0/", "sc://h:0/"},
        {"sc://h:080", "sc://h:80"},
        {"sc://h/a\\b", "sc://h/a\\b"},  // backslash is only a separator in special URLs
        {"web+zorvi:x/../y", "web+zorvi:x/../y"},
    };
    for (const Case& c : cases) {
        const auto url = Url::parse(c.input);
        EXPECT_EQ(href_or_error(url), c.href) << c.input;
        if (url) {
            expect_round_trip(*url);
        }
    }
}

TEST(Url, ResolvesReferencesAgainstABase) {
    const Url base = *Url::parse("https://app.zorvi.example/a/b/c?q#f");
    const std::pair<const char*, const char*> cases[] = {
        {"d", "https://app.zorvi.example/a/b/d"},
        {"../d", "https://app.zorvi.example/a/d"},
        {"../../../../d", "https://app.zorvi.example/d"},
        {"/d", "https://app.zorvi.example/d"},
        {"//other.example/x", "https://other.example/x"},
        {"\\\\other\\x", "https://other/x"},
        {"?z", "https://app.zorvi.example/a/b/c?z"},
        {"#g", "https://app.zorvi.example/a/b/c?q#g"},
        {"", "https://app.zorvi.example/a/b/c?q"},
        {"https:d", "https://app.zorvi.example/a/b/d"},
        {"http:d", "http://d/"},
        {"./", "https://app.zorvi.example/a/b/"},
        {"..", "https://app.zorvi.example/a/"},
        {"mailto:x", "mailto:x"},
    };
    for (auto [reference, href] : cases) {
        EXPECT_EQ(href_or_error(base.resolve(reference)), href) << reference;
    }
    const Url opaque = *Url::parse("mailto:x?y");
    EXPECT_EQ(href_or_error(opaque.resolve("#z")), "mailto:x?y#z");
    EXPECT_EQ(href_or_error(opaque.resolve("z")), "<relative URL without a base>");
}

TEST(Url, ErrorsAreValues) {
    struct Case {
        const char* input;
        const char* base;
        UrlError error;
    };
    const Case cases[] = {
        {"", nullptr, UrlError::missing_scheme},
        {"app.zorvi.example/x", nullptr, UrlError::missing_scheme},
        {"x", "mailto:a", UrlError::missing_scheme},
        {"https://", nullptr, UrlError::missing_host},
        {"https://user@/", nullptr, UrlError::missing_host},
        {"https://:443/", nullptr, UrlError::missing_host},
        {"sc://user@", nullptr, UrlError::missing_host},
        {"https://h:65536/", nullptr, UrlError::invalid_port},
        {"https://h:8x/", nullptr, UrlError::invalid_port},
        {"https://h:99999999999999999999/", nullptr, UrlError::invalid_port},
        {"https://a b/", nullptr, UrlError::invalid_host},
        {"https://a%00b/", nullptr, UrlError::invalid_host},
        {"https://a%25b/", nullptr, UrlError::invalid_host},
        {"https://a<b/", nullptr, UrlError::invalid_host},
        {"sc://a b/", nullptr, UrlError::invalid_host},
        {"file://a^b/", nullptr, UrlError::invalid_host},
        {"https://[::1/", nullptr, UrlError::invalid_ipv6},
        {"https://1.2.3.4.5/", nullptr, UrlError::invalid_ipv4},
        {"https://b\xC3\xBC"
         "cher.example/",
         nullptr, UrlError::host_needs_idna},
        {"https://b%C3%BCcher.example/", nullptr, UrlError::host_needs_idna},
        {"https://xn--bcher-kva.example/", nullptr, UrlError::host_needs_idna},
        {"https://a.XN--bcher-kva/", nullptr, UrlError::host_needs_idna},
    };
    for (const Case& c : cases) {
        const auto url = parse(c.input, c.base);
        ASSERT_FALSE(url) << c.input << " gave " << url->href();
        EXPECT_EQ(url.error(), c.error) << c.input;
    }
}

// Quadratic work on any of these would take minutes; the parser must stay linear.
TEST(Url, MegabyteInputsParseInLinearTime) {
    constexpr std::size_t repeat = 1 << 18;
    std::string dots = "https://h/";
    std::string escaped_dots = "https://h/";
    std::string ats = "https://";
    std::string labels = "http://";
    std::string pieces = "http://[";
    std::string spaces = "sc:";
    for (std::size_t i = 0; i < repeat; ++i) {
        dots += "a/../";
        escaped_dots += "%2e%2E/";
        ats += "u:@";
        labels += "1.";
        pieces += "1:";
        spaces += "  ";
    }
    EXPECT_EQ(href_or_error(Url::parse(dots)), "https://h/");
    EXPECT_EQ(href_or_error(Url::parse(escaped_dots)), "https://h/");
    EXPECT_EQ(href_or_error(Url::parse(labels + "/")), "<URL host is not a valid IPv4 address>");
    EXPECT_EQ(href_or_error(Url::parse(pieces + "]/")), "<URL host is not a valid IPv6 address>");

    const auto credentials = Url::parse(ats + "h/");
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->hostname(), "h");
    EXPECT_EQ(credentials->password().size(), 7 * (repeat - 1));  // "%40u%3A" for each later "u:@"

    const auto opaque = Url::parse(spaces + "x#" + std::string(repeat, 'f'));
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->pathname().size(), 2 * repeat + 1);
    EXPECT_EQ(opaque->hash().size(), repeat + 1);

    const std::string no_scheme(4 * repeat, 'a');
    EXPECT_FALSE(Url::parse(no_scheme));
    EXPECT_EQ(Url::parse(no_scheme, *Url::parse("https://h/"))->pathname().size(), no_scheme.size() + 1);
}

}  // namespace
}  // namespace zorvi
