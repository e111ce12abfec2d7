#include "integrations/emis_pipes/messages.h"
#include "base/base64.h"

#include <gtest/gtest.h>

#include "integrations/emis_pipes/pipe_xml.h"
#include "integrations/emis_pipes/session_crypto.h"

namespace zorvi::emis_pipes {
namespace {

constexpr std::string_view id = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(PipeMessages, KeyRequestIsTwoLinesEndingInTheSelfClosedElement) {
    const std::string request = build_key_request(id);
    EXPECT_EQ(request,
              "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<TransactionIMBaseRequest "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xsi:type=\"TransactionIMKeyRequest\" MessageType=\"GetPublicKey\" "
              "InteractionId=\"0f8fad5b-d9cb-469f-a165-70867728950e\"/>");
    EXPECT_EQ(escape_attribute("a&<\"\t\n\r>"), "a&amp;&lt;&quot;&#x9;&#xA;&#xD;>");
}

TEST(PipeMessages, DocumentsKeepTheirExactLayout) {
    const std::string subscription = subscription_document();
    EXPECT_NE(subscription.find("\n    <SmartcardToken/>\n    <UserLogOnName>ZorviTest</UserLogOnName>\n"),
              std::string::npos);
    EXPECT_NE(subscription.find("\n  <ApplicationIdentifier>KestrelinVazero</ApplicationIdentifier>\n</Sub"),
              std::string::npos);
    EXPECT_EQ(unsubscribe_document().size(), 180U);
    EXPECT_TRUE(parse_pipe_xml(unsubscribe_document()).has_value());

    const std::string swap = swap_document("94<34&76");
    EXPECT_NE(swap.find("\n<SmartcardToken />\n"), std::string::npos);
    EXPECT_NE(swap.find("<PatientIdentifierToken>94&lt;34&amp;76</PatientIdentifierToken>"),
              std::string::npos);
    EXPECT_TRUE(swap.find("\n    <SwapPatientRequest ") != std::string::npos);

    const std::string process = build_process_request("Unsubscribe", id, "sub<1>", "QUJD");
    EXPECT_EQ(
        process.substr(process.find('\n')),
        "\n    <MessageType>Unsubscribe</MessageType>\n    "
        "<InteractionId>0f8fad5b-d9cb-469f-a165-70867728950e"
        "</InteractionId>\n    <SubscriberIdentifier>sub&lt;1&gt;</SubscriberIdentifier>\n    <EncryptedData>"
        "QUJD</EncryptedData>\n  </TransactionIMBaseRequest>");
    const std::string subscribe = build_subscribe_request(id, "KEY", "");
    EXPECT_TRUE(
        subscribe.ends_with("\n  <EncryptedSymmetricKey>KEY</EncryptedSymmetricKey>\n  <EncryptedData/>\n"
                            "</TransactionIMBaseRequest>"));
}

TEST(SessionCrypto, EncryptsBlocksWithPaddingAndDecryptsToTheDocument) {
    const SessionKey key = new_session_key();
    const auto eight = encrypt_3des("12345678", key, {});
    ASSERT_TRUE(eight.has_value());
    EXPECT_EQ(eight->size(), 24U);
    EXPECT_EQ(encrypt_3des("", key, {}).error().message, "Data is required");

    const struct {
        std::string_view plain;
        std::string expected;
    } cases[] = {
        {"<a>x</a>", R"({"_":"x","$ns":{"uri":"","local":"a"}})"},
        {"\xEF\xBB\xBF<a/>", R"({"$ns":{"uri":"","local":"a"}})"},
        {R"({"n":9007199254740993})", R"({"n":9007199254740992})"},
        {"word", R"("word")"},
    };
    for (const auto& c : cases) {
        const Json encrypted = *encrypt_3des(c.plain, key, {});
        const auto decrypted = decrypt_3des(&encrypted, key, {});
        ASSERT_TRUE(decrypted.has_value()) << c.plain;
        EXPECT_EQ(json::write(*decrypted), c.expected);
        const Json element = {{"_", encrypted}};
        EXPECT_EQ(json::write(*decrypt_3des(&element, key, {})), c.expected);
    }
}

TEST(SessionCrypto, ReportsUndecryptableData) {
    // Fixed keys: about one wrong key in 256 leaves valid padding behind, which a random one now and then
    // did.
    SessionKey key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(0x10 + 7 * i);
    const Json encrypted = *encrypt_3des("<PatientContext>1234567890</PatientContext>", key, {});
    std::vector<std::string> lines;
    const Logger logger = [&](LogLevel, std::string_view line) { lines.emplace_back(line); };

    const Json twelve_bytes = "AAAAAAAAAAAAAAAA";
    EXPECT_EQ(decrypt_3des(&twelve_bytes, key, logger).error().message,
              "Failed to decrypt data: error:1C80006B:Provider routines::wrong final block length");
    EXPECT_EQ(decrypt_3des(nullptr, key, logger).error().message,
              "Failed to decrypt data: Encrypted data is required");
    // DES ignores the lowest bit of each key byte.
    for (const std::uint8_t change : {0x02, 0x04, 0x08, 0x80}) {
        SessionKey other = key;
        other[1] ^= change;
        auto result = decrypt_3des(&encrypted, other, logger);
        ASSERT_FALSE(result.has_value()) << int{change};
        EXPECT_TRUE(result.error().message.ends_with("bad decrypt")) << result.error().message;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Decryption error: Often indicates incorrect key, IV, or padding."),
              lines.end());
}

TEST(SessionCrypto, BuildsThePublicKeyFromModulusAndExponentAndWrapsTheSessionKey) {
    // A 512-bit modulus suffices to check the encoding; EMIS sends 2048 bits.
    const Json reply = {
        {"$", {{"EventCode", "0"}}},
        {"PublicKey",
         {{"Modulus",
           {{"_",
             "wVwBKQXqqoG0n2V3q3j9cMZXVGSzcbqx7h6Cdzg8HqsYGhJ8tX1qjL8E7+6b9cNcGN7lYLIcxEjnJBDpN1pQBQ=="}}},
          {"Exponent", "AQAB"}}},
    };
    const auto pem = public_key_from_reply(reply, {});
    ASSERT_TRUE(pem.has_value());
    ASSERT_TRUE(pem->has_value());
    EXPECT_TRUE((*pem)->starts_with("-----BEGIN PUBLIC KEY-----"));
    const auto wrapped = wrap_session_key(**pem, new_session_key(), {});
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(base64::decode_forgiving(*wrapped).size(), 64U);

    EXPECT_EQ(public_key_from_reply(Json{{"$", {{"EventCode", "5"}}}}, {}).error().message,
              "GetPublicKey failed: GetPublicKey failed: 5");
    EXPECT_EQ(public_key_from_reply(Json{{"$", {{"EventCode", "0"}}}}, {}).error().message,
              "GetPublicKey failed: Public key not found in response");
    EXPECT_FALSE(
        public_key_from_reply(Json{{"$", {{"EventCode", "0"}}}, {"PublicKey", {{"Modulus", "AQ"}}}}, {})
            ->has_value());
    EXPECT_EQ(wrap_session_key("not a key", new_session_key(), {})
                  .error()
                  .message.rfind("Failed to encrypt symmetric key: ", 0),
              0U);
}

}  // namespace
}  // namespace zorvi::emis_pipes
