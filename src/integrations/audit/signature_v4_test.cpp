/*
 * Exercises the signer and its encoders on fixed requests at one fixed time. Small helpers pick
 * the names, values, signed-name list and signature out of the returned headers. The signatures
 * are checked in two ways: against known values, and by altering one header at a time to see
 * whether the signature moves. The encoders have their own tables of short texts, so a wrong
 * signature can be traced to the step that caused it.
 */
#include "integrations/audit/signature_v4.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zorvi::integrations::audit {
namespace {

// 2024-05-06T12:53:20.999Z: the milliseconds are dropped, not rounded.
constexpr double signing_time = 1715000000999.0;

std::vector<std::string> names_of(const TextPairs& headers) {
    std::vector<std::string> names;
    for (const auto& header : headers) {
        names.push_back(header.first);
    }
    return names;
}

// Matches the exact letter case and returns the first hit. The marker text lets a comparison show
// that a header is missing.
std::string value_of(const TextPairs& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return "<absent>";
}

std::string signed_headers_of(const TextPairs& headers) {
    const std::string authorization = value_of(headers, "authorization");
    // 14 is the length of "SignedHeaders=". The list itself is joined with semicolons, so the next
    // comma ends it.
    const auto start = authorization.find("SignedHeaders=") + 14;
    return authorization.substr(start, authorization.find(',', start) - start);
}

std::string signature_of(const TextPairs& headers) {
    const std::string authorization = value_of(headers, "authorization");
    // 10 is the length of "Signature=", which is the last part of the header, so the rest of the
    // text is the signature.
    return authorization.substr(authorization.find("Signature=") + 10);
}

// Has the shape of the requests the audit builder makes: a dated path with colons, a query with a
// comma, and two headers.
SigV4Request audit_like_request() {
    return {"PUT",
            "/org-A1/_doc/2024-05-06T12:53:20.999Z-0a1b2c3d",
            {{"filter_path", "result,_shards.total"}},
            {{"Content-Type", "application/json"}, {"host", "search-audit.eu-west-2.es.amazonaws.com"}},
            R"({"timestamp":"2024-05-06T12:53:20.999Z"})"};
}

TEST(SignatureV4, HeaderListAndSignedNames) {
    const AwsCredentials with_token{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "token-1"};
    auto headers = sigv4_sign(audit_like_request(), with_token, "eu-west-2", "es", signing_time);
    ASSERT_TRUE(headers);
    // The sent order is that of insertion, while the signed names below are sorted:
    // x-amz-content-sha256 is sent after the token but signed before the date.
    EXPECT_EQ(names_of(*headers),
              (std::vector<std::string>{"Content-Type", "host", "x-amz-date", "x-amz-security-token",
                                        "x-amz-content-sha256", "authorization"}));
    EXPECT_EQ(signed_headers_of(*headers),
              "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token");
    // The time ends in .999 and the second is still 20, so the fraction is cut off.
    EXPECT_EQ(value_of(*headers, "x-amz-date"), "20240506T125320Z");
    EXPECT_TRUE(
        value_of(*headers, "authorization")
            .starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240506/eu-west-2/es/aws4_request, "));

    const AwsCredentials without_token{"AKIDEXAMPLE", "secret", std::nullopt};
    headers = sigv4_sign(audit_like_request(), without_token, "eu-west-2", "es", signing_time);
    ASSERT_TRUE(headers);
    // One fewer than with a token: neither the sent list nor the signed names mention the token
    // header.
    EXPECT_EQ(headers->size(), 5u);
    EXPECT_EQ(signed_headers_of(*headers), "content-type;host;x-amz-content-sha256;x-amz-date");
}

// The expected signatures were computed by botocore's SigV4Auth over the same request, with the
// x-amz-content-sha256 header given so that both sign the same header set.
TEST(SignatureV4, MatchesAnIndependentSigner) {
    struct Case {
        const char* name;
        std::string secret;
        std::optional<std::string> token;
        const char* signature;
    };
    // The long secret makes a first HMAC key of 74 bytes with its "AWS4" prefix. That is above
    // SHA-256's block of 64, so HMAC hashes the key first, a path that the short secret does not
    // reach.
    const Case cases[] = {
        {"with token", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "token-1",
         "0cea35615c476e5fc99fd62798d1da7aebc0d381079038b44cf4c194cea73e83"},
        {"long secret", std::string(70, 's'), std::nullopt,
         "82aa858f4f6ef1a2c42eca4ad493e6a9c86f10500b05aa4b2d926fab49401388"},
    };
    for (const auto& c : cases) {
        SigV4Request request = audit_like_request();
        const auto plain =
            sigv4_sign(request, {"AKIDEXAMPLE", c.secret, c.token}, "eu-west-2", "es", signing_time);
        ASSERT_TRUE(plain);
        // Takes the hash the signer computed itself and passes it back as a request header for the
        // second signing.
        request.headers.emplace_back("x-amz-content-sha256", value_of(*plain, "x-amz-content-sha256"));
        const auto given =
            sigv4_sign(request, {"AKIDEXAMPLE", c.secret, c.token}, "eu-west-2", "es", signing_time);
        ASSERT_TRUE(given);
        EXPECT_EQ(signature_of(*given), c.signature) << c.name;
        // Supplying the right hash must not change the signature, even though the header now sits
        // elsewhere in the list.
        EXPECT_EQ(signature_of(*given), signature_of(*plain)) << c.name;
    }
}

TEST(SignatureV4, ReplacedUnsignableAndRepeatedHeaders) {
    SigV4Request request = audit_like_request();
    // Mixes the three replaced names, three unsignable ones, a name in two spellings, an exact
    // repeat, a value with loose white space and a supplied hash.
    request.headers = {
        {"Date", "x"},         {"X-Amz-Date", "y"},          {"AUTHORIZATION", "z"},
        {"User-Agent", "ua"},  {"Proxy-Thing", "p"},         {"Sec-Fetch", "s"},
        {"X-Mixed", "upper"},  {"x-mixed", "lower"},         {"x-twice", "first"},
        {"x-twice", "second"}, {"X-Space", " \t a \t  b  "}, {"X-Amz-Content-Sha256", "UNSIGNED-PAYLOAD"}};
    const auto headers = sigv4_sign(request, {"id", "secret", std::nullopt}, "eu-west-2", "es", signing_time);
    ASSERT_TRUE(headers);
    for (const char* gone : {"Date", "X-Amz-Date", "AUTHORIZATION"}) {
        EXPECT_EQ(value_of(*headers, gone), "<absent>") << gone;
    }
    EXPECT_EQ(value_of(*headers, "User-Agent"), "ua");
    // Normalising affects only the signed copy; the value is sent as the caller wrote it.
    EXPECT_EQ(value_of(*headers, "X-Space"), " \t a \t  b  ");
    // The supplied header keeps its own spelling, and the signer adds no lower-case one beside it.
    EXPECT_EQ(value_of(*headers, "x-amz-content-sha256"), "<absent>");
    EXPECT_EQ(names_of(*headers).back(), "authorization");
    EXPECT_EQ(signed_headers_of(*headers), "x-amz-content-sha256;x-amz-date;x-mixed;x-space;x-twice");

    // The signature covers "lower" for x-mixed, "second" for x-twice and "a b" for x-space: changing what
    // it must ignore keeps it, changing what it covers does not.
    auto variant = [&](std::string_view name, const std::string& value) {
        // Works on a copy, so each variant differs from the base request in one header name only.
        // The match is exact, which lets X-Mixed and x-mixed be changed separately.
        SigV4Request changed = request;
        for (auto& header : changed.headers) {
            if (header.first == name) {
                header.second = value;
            }
        }
        return signature_of(
            *sigv4_sign(changed, {"id", "secret", std::nullopt}, "eu-west-2", "es", signing_time));
    };
    const std::string base = signature_of(*headers);
    EXPECT_EQ(variant("X-Mixed", "other"), base);
    EXPECT_NE(variant("x-mixed", "other"), base);
    // The original value normalises to "a b" as well, so both requests sign the same text.
    EXPECT_EQ(variant("X-Space", "a b"), base);
    EXPECT_EQ(variant("User-Agent", "other"), base);
}

// NaN has no ISO text, so no date could be signed and the signer returns nothing.
TEST(SignatureV4, NoTimeNoSignature) {
    EXPECT_FALSE(
        sigv4_sign(audit_like_request(), {"id", "secret", std::nullopt}, "eu-west-2", "es", std::nan("")));
}

TEST(SignatureV4, Encodings) {
    // The é is two UTF-8 bytes and gives two escapes, while the marks kept by encodeURIComponent
    // pass through.
    EXPECT_EQ(percent_encode("a b,é!'()*~"), "a%20b%2C%C3%A9!'()*~");
    EXPECT_EQ(encode_rfc3986("!'()*"), "%21%27%28%29%2A");
    struct Case {
        const char* path;
        const char* canonical;
    };
    // Covers dot segments, doubled slashes, the root and the empty path. "/(a)*" is unchanged
    // because paths use percent_encode, not the stricter query encoding.
    for (const Case c : {Case{"/a/./b/../c/", "/a/c/"}, Case{"/", "/"}, Case{"", ""}, Case{"/x:y", "/x%3Ay"},
                         Case{"/(a)*", "/(a)*"}, Case{"//a//b", "/a/b"}, Case{"/../a", "/a"}}) {
        EXPECT_EQ(canonical_uri(c.path), c.canonical) << c.path;
    }
    const TextPairs query{{"b", "1"}, {"a", "2"}, {"(k)", "*"}};
    // "(" sorts before the letters, so its pair moves to the front; the URL form below encodes the
    // same pairs but leaves them in the order given.
    EXPECT_EQ(canonical_query(query), "%28k%29=%2A&a=2&b=1");
    EXPECT_EQ(url_query_string(query), "b=1&a=2&%28k%29=%2A");
}

}  // namespace
}  // namespace zorvi::integrations::audit
