/*
 * Checks the base64 encoder against the strict, lenient and forgiving decoders with tables of
 * literal inputs. Most tables pair one input with the expected bytes, so each row pins one rule of
 * the format.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace zorvi::base64 {
namespace {

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(Base64, EncodesWithPadding) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
    for (auto [plain, coded] : cases) {
        EXPECT_EQ(encode(plain), coded);
        EXPECT_EQ(text(decode_strict(coded)), plain);
        EXPECT_EQ(text(decode_lenient(coded)), plain);
    }
}

// Each row must fail strictly yet decode leniently. In "Zh==" the symbols are 25 and 33, bits
// 011001 100001: the first eight make 'f' and the 0001 left over is what strict decoding rejects.
TEST(Base64, StrictRefusesWhatLenientForgives) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Zm9vYg", "foob"},      // missing padding
        {"Zm9v\nYg==", "foob"},  // white space
        {"_-8=", "\xff\xef"},    // URL-safe alphabet
        {"Zh==", "f"},           // unused bits set
    };
    for (auto [coded, plain] : cases) {
        EXPECT_FALSE(decode_strict(coded)) << coded;
        EXPECT_EQ(text(decode_lenient(coded)), plain) << coded;
    }
}

// A lone symbol carries six bits, too few for a byte, so "Zm9vY" fails although "Zm9v" alone is
// "foo".
TEST(Base64, BothRefuseForeignCharactersAndLoneSymbols) {
    for (std::string_view coded : {"Zm9v!", "Z", "Zm9vY"}) {
        EXPECT_FALSE(decode_strict(coded)) << coded;
        EXPECT_FALSE(decode_lenient(coded)) << coded;
    }
    // Only strict decoding is asked here, since a lenient reader stops at '=' and never sees the
    // 'a'.
    EXPECT_FALSE(decode_strict("Zg=a"));
}

TEST(Base64, ForgivingDecodingSkipsWhatItCannotRead) {
    const struct {
        std::string_view text;
        std::string_view bytes;
    } cases[] = {
        {"QUJD", "ABC"},
        {"QU\nJ D", "ABC"},
        {"-_-_", "\xFB\xFF\xBF"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"QUI=QUJD", "AB"},
        {"QQ", "A"},
        {"Q", ""},
        {"QUJ", "AB"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_forgiving(c.text);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace zorvi::base64
