/*
 * Compares digests and HMAC with published answers, and incremental hashing with hashing in one
 * call. Results are compared as hexadecimal or base64 text, so hex_lower() and the base64 encoder
 * are exercised too.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace zorvi {
namespace {

TEST(Digest, KnownAnswers) {
    EXPECT_EQ(hex_lower(digest_of(DigestKind::md5, "abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex_lower(digest_of(DigestKind::sha1, "abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex_lower(digest_of(DigestKind::sha256, "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(base64::encode(digest_of(DigestKind::sha512, "abc")),
              "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==");
}

// The pieces differ in length on purpose: where the input is cut must not affect the result.
TEST(Digest, IncrementalEqualsWhole) {
    Digest digest(DigestKind::sha512);
    digest.update("a");
    digest.update("bc");
    EXPECT_EQ(digest.finish(), digest_of(DigestKind::sha512, "abc"));
}

TEST(Digest, HmacSha256) {
    // RFC 4231, test case 2.
    const std::string key = "Jefe";
    // The expected 64 hexadecimal digits also check that the output buffer was cut down to the 32
    // bytes of a SHA-256 MAC.
    const auto mac = hmac_sha256(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
                                 "what do ya want for nothing?");
    EXPECT_EQ(hex_lower(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace zorvi
