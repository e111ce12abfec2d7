/*
 * Does the cryptography of a pipe session: draws a random 3DES key, turns the server's
 * GetPublicKey reply into a PEM key, wraps the session key with it under RSA, and then encrypts
 * and decrypts message texts. The steps build on each other, since the wrap needs the PEM text and
 * the other side needs the session key before it can read a message. No state is kept here between
 * calls; key and logger come from the caller. Failures are logged and returned as a PipeError, and
 * decrypted text comes back as parsed XML, parsed JSON or a plain string.
 */
#include "integrations/emis_pipes/session_crypto.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "base/base64.h"
#include "base/digest.h"
#include "base/unicode.h"
#include "integrations/conventions.h"
#include "integrations/emis_pipes/pipe_xml.h"

namespace zorvi::emis_pipes {
namespace {

// One deleter for all the OpenSSL types used here: the overload picks the matching free function,
// so each early return releases what was built so far.
struct Free {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// These two texts are fixed because decrypt_3des() checks length and padding itself, so OpenSSL
// has no error of its own to report for them.
constexpr std::string_view wrong_final_block = "error:1C80006B:Provider routines::wrong final block length";
constexpr std::string_view bad_decrypt = "error:1C800064:Provider routines::bad decrypt";
constexpr std::size_t block_size = 8;

// Reports the oldest queued error and drops the rest, so that leftovers do not show up in a later
// failure. The queue belongs to the thread: call this on the thread that failed, before further
// OpenSSL work.
std::string openssl_reason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The first `count` UTF-16 units of the text, as String.prototype.substring cuts it.
std::string first_units(std::string_view text, std::size_t count) {
    std::string out;
    std::size_t units = 0;
    std::size_t at = 0;
    // The limit is tested before a code point is read, so the one that crosses it is kept whole:
    // with a count of 1, an emoji of two units is still returned.
    while (at < text.size() && units < count) {
        const char32_t c = unicode::next_code_point(text, at);
        units += c > 0xFFFF ? 2 : 1;
        unicode::append_utf8(out, c);
    }
    return out;
}

// Each 8-byte block on its own, without padding; the caller adds or checks it.
std::optional<std::vector<std::uint8_t>> run_ecb(const SessionKey& key, std::span<const std::uint8_t> input,
                                                 bool encrypt) {
    Owned<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new());
    // ECB uses no initialisation vector, hence the last null pointer.
    if (!context || EVP_CipherInit_ex(context.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr,
                                      encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // With padding off, the input has to be a multiple of 8 bytes; otherwise the final call fails
    // and the result is nullopt. Both callers see to that beforehand.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    std::vector<std::uint8_t> output(input.size() + block_size);
    int written = 0;
    int final_written = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), output.data() + written, &final_written) != 1)
        return std::nullopt;
    // The buffer was made one block larger than the input, so it is cut to what was really
    // written.
    output.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written));
    return output;
}

// Large whole numbers become floating-point values, as JavaScript reads every number.
void as_javascript_numbers(Json& value) {
    // From here on a double can no longer hold every whole number: 9007199254740993 becomes
    // 9007199254740992. Smaller integers keep their integer type.
    constexpr double limit = 9007199254740992.0;  // 2^53
    // Unsigned values are tested first because is_number_integer() accepts them too, and the
    // largest would not fit the signed read.
    if (value.is_number_unsigned()) {
        if (static_cast<double>(value.get<std::uint64_t>()) >= limit)
            value = static_cast<double>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        if (std::fabs(static_cast<double>(value.get<std::int64_t>())) >= limit)
            value = static_cast<double>(value.get<std::int64_t>());
    } else if (value.is_structured()) {
        for (auto& member : value)
            as_javascript_numbers(member);
    }
}

PipeError key_exchange_failure(const Logger& logger, const std::string& message) {
    log_parts(logger, LogLevel::error, {"GetPublicKey request failed:", message});
    return pipe_error("GetPublicKey failed: " + message);
}

// A Modulus or Exponent member: its element text when it has one, else the member itself.
const Json* key_part(const Json& part) {
    // With "AQAB" as the text, both {"_": "AQAB"} and a bare "AQAB" lead to the same string. The
    // pointer leads into the reply, so it is valid only as long as the reply is.
    const Json* text = json::find(part, "_");
    return integrations::json_truthy(text) ? text : &part;
}

// The bytes 01 00 01 give 65537. An empty span gives zero, which rsa_public_pem() rejects; null
// means that the allocation failed.
Owned<BIGNUM> big_endian_number(std::span<const std::uint8_t> bytes) {
    return Owned<BIGNUM>(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Goes from the two numbers to a parameter list, from there to a key object and then to PEM text.
// The error is a bare reason; logging it is left to the caller.
Result<std::string, std::string> rsa_public_pem(std::span<const std::uint8_t> modulus,
                                                std::span<const std::uint8_t> exponent) {
    const auto n = big_endian_number(modulus);
    const auto e = big_endian_number(exponent);
    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    if (!n || !e || !builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return fail(openssl_reason());
    // The builder keeps only pointers to the numbers, so n and e have to live until this call has
    // copied them.
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
    Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw_key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return fail(openssl_reason());
    // Ownership is taken before the checks below, so a rejected key is freed as well.
    Owned<EVP_PKEY> key(raw_key);
    // An empty or even modulus is no RSA key, though the parameters were accepted.
    if (BN_is_zero(n.get()) || !BN_is_odd(n.get()) || BN_is_zero(e.get()))
        return fail(std::string("invalid RSA public key"));
    Owned<BIO> out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PUBKEY(out.get(), key.get()) != 1)
        return fail(openssl_reason());
    char* data = nullptr;
    // data points into the memory of the BIO and has no terminating zero, so the text is copied by
    // length before `out` is freed.
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

SessionKey new_session_key() {
    SessionKey key{};
    random_bytes(key);
    return key;
}

// Has three outcomes: a key text, an error, or success with an empty optional when PublicKey lacks
// its Modulus or Exponent. The caller has to check the optional as well as the result.
Result<std::optional<std::string>, PipeError> public_key_from_reply(const Json& reply, const Logger& logger) {
    const Json* code = integrations::js_get_optional(integrations::js_get_optional(&reply, "$"), "EventCode");
    // Only the strings "Success" and "0" pass; a missing code or the number 0 counts as a failure.
    const bool success = code && code->is_string() && (*code == "Success" || *code == "0");
    if (!success)
        return fail(
            key_exchange_failure(logger, "GetPublicKey failed: " + integrations::value_to_js_string(code)));
    const Json* public_key = json::find(reply, "PublicKey");
    if (!integrations::json_truthy(public_key))
        return fail(key_exchange_failure(logger, "Public key not found in response"));
    // A string is handed on as it stands; wrap_session_key() is where its PEM header gets checked.
    if (public_key->is_string())
        return std::optional<std::string>(public_key->get<std::string>());
    const Json* modulus = json::find(*public_key, "Modulus");
    const Json* exponent = json::find(*public_key, "Exponent");
    if (!integrations::json_truthy(modulus) || !integrations::json_truthy(exponent))
        return std::optional<std::string>();
    const Json* modulus_text = key_part(*modulus);
    const Json* exponent_text = key_part(*exponent);
    if (!modulus_text->is_string() || !exponent_text->is_string()) {
        return fail(
            key_exchange_failure(logger,
                                 "The first argument must be of type string or an instance of Buffer, "
                                 "ArrayBuffer, or Array or an Array-like Object. Received an "
                                 "instance of Object"));
    }
    auto pem = rsa_public_pem(base64::decode_forgiving(modulus_text->get<std::string>()),
                              base64::decode_forgiving(exponent_text->get<std::string>()));
    if (!pem) {
        // The detailed reason goes to the log only, while the returned error carries the general
        // text.
        log_parts(logger, LogLevel::error, {"Failed to create RSA public key:", pem.error()});
        return fail(key_exchange_failure(logger, "Failed to create RSA public key"));
    }
    return std::optional<std::string>(std::move(*pem));
}

// Returns the wrapped key as Base64 text. Each failure passes through one lambda, so the log and
// the returned error give the same reason.
Result<std::string, PipeError> wrap_session_key(std::string_view pem, const SessionKey& key,
                                                const Logger& logger) {
    auto failure = [&](const std::string& reason) {
        log_parts(logger, LogLevel::error, {"Failed to encrypt symmetric key:", reason});
        return pipe_error("Failed to encrypt symmetric key: " + reason);
    };
    // Accepts the header that rsa_public_pem() produces; a key headed "BEGIN RSA PUBLIC KEY" is
    // turned away here.
    if (pem.find("-----BEGIN PUBLIC KEY-----") == std::string_view::npos)
        return fail(failure("the key is not a PEM public key"));
    // The BIO reads straight from pem without copying it, so pem has to stay alive until the key
    // is parsed.
    Owned<BIO> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Owned<EVP_PKEY> public_key(in ? PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!public_key)
        return fail(failure(openssl_reason()));
    Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(public_key.get(), nullptr));
    std::size_t size = 0;
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(context.get(), nullptr, &size, key.data(), key.size()) != 1)
        return fail(failure(openssl_reason()));
    // The call above, with a null output, only asked for the size needed. The next one encrypts
    // and sets size to the length really written, hence the resize after it. PKCS#1 padding takes
    // at least 11 bytes, so a 24-byte key needs a modulus of 35 bytes or more, and a smaller one
    // ends in a failure.
    std::vector<std::uint8_t> wrapped(size);
    if (EVP_PKEY_encrypt(context.get(), wrapped.data(), &size, key.data(), key.size()) != 1)
        return fail(failure(openssl_reason()));
    wrapped.resize(size);
    // The result is as long as the modulus; a shorter one is left-padded with zero bytes.
    const auto modulus_bytes = static_cast<std::size_t>(EVP_PKEY_get_size(public_key.get()));
    // With a 256-byte modulus and a 255-byte result, one zero byte goes in front.
    if (wrapped.size() < modulus_bytes)
        wrapped.insert(wrapped.begin(), modulus_bytes - wrapped.size(), 0);
    return base64::encode(wrapped);
}

Result<std::string, PipeError> encrypt_3des(std::string_view text, const SessionKey& key,
                                            const Logger& logger) {
    log_parts(logger, LogLevel::info,
              {"Encrypting data as UTF-8 buffer, source string length: " +
               std::to_string(unicode::utf16_length(text)) +
               ", buffer byte length: " + std::to_string(text.size())});
    log_parts(logger, LogLevel::info, {"Using Algorithm: des-ede3, key length: 24 bytes"});
    // Padding would turn an empty text into a full block, so it has to be refused explicitly.
    if (text.empty())
        return fail(pipe_error("Data is required"));
    std::vector<std::uint8_t> padded(text.begin(), text.end());
    // PKCS#7 padding: 5 bytes of text get three bytes of value 3, and 8 bytes get a whole extra
    // block of value 8. At least one byte is added each time, so the last byte tells the reader
    // how many to remove.
    const std::size_t padding = block_size - text.size() % block_size;
    padded.insert(padded.end(), padding, static_cast<std::uint8_t>(padding));
    const auto encrypted = run_ecb(key, padded, true);
    if (!encrypted) {
        const std::string reason = openssl_reason();
        log_parts(logger, LogLevel::error, {"Encryption error:", reason});
        return fail(pipe_error("Failed to encrypt data: " + reason));
    }
    return base64::encode(*encrypted);
}

// Reverses encrypt_3des() and then interprets the text. A null or falsy value, a wrong length and
// bad padding are errors; content that is neither XML nor JSON is not.
Result<Json, PipeError> decrypt_3des(const Json* value, const SessionKey& key, const Logger& logger) {
    std::string text;
    // Captures text by reference, so the preview shows what had been extracted by the time of the
    // failure. That is the encrypted input, not decrypted content, and it is empty when no value
    // was given.
    auto overall_failure = [&](std::string_view reason) {
        log_parts(logger, LogLevel::error, {"3DES Decryption overall failed: " + std::string(reason)});
        log_parts(logger, LogLevel::error, {"Encrypted Data Preview: " + first_units(text, 50) + "..."});
        return pipe_error("Failed to decrypt data: " + std::string(reason));
    };
    if (!integrations::json_truthy(value))
        return fail(overall_failure("Encrypted data is required"));
    // Takes a plain string, or the "_" member of an object that has one; other values are turned
    // into JSON text and decoded like the rest.
    if (value->is_string()) {
        text = value->get<std::string>();
    } else if (const Json* inner = value->is_object() ? json::find(*value, "_") : nullptr) {
        text = integrations::value_to_js_string(inner);
    } else {
        log_parts(logger, LogLevel::warning, {"Unexpected encryptedData format, attempting JSON stringify"});
        text = json::write(*value);
    }
    log_parts(logger, LogLevel::info, {"Decrypting with Algorithm: des-ede3, key length: 24 bytes"});

    const auto cipher = base64::decode_forgiving(text);
    std::string_view reason;
    std::optional<std::vector<std::uint8_t>> plain;
    // run_ecb() needs whole blocks, so the length is checked first: 12 decoded bytes end here with
    // the wrong length reason.
    if (cipher.empty() || cipher.size() % block_size != 0) {
        reason = wrong_final_block;
    } else {
        plain = run_ecb(key, cipher, false);
        // A failed or empty decryption gives 0, which fails the range test below and so ends as a
        // bad decrypt. That test also comes before plain is dereferenced, so the order of the
        // conditions matters.
        const std::uint8_t padding = plain && !plain->empty() ? plain->back() : 0;
        bool padded = padding >= 1 && padding <= block_size && plain->size() >= padding;
        // All the padding bytes have to agree: an ending of 03 03 03 is cut by three, while 01 03
        // 03 is rejected at the third byte from the end.
        for (std::size_t i = 0; padded && i < padding; ++i)
            padded = (*plain)[plain->size() - 1 - i] == padding;
        if (!padded)
            reason = bad_decrypt;
        else
            plain->resize(plain->size() - padding);
    }
    if (!reason.empty()) {
        log_parts(logger, LogLevel::error, {"Decryption failed: " + std::string(reason)});
        log_parts(logger, LogLevel::error,
                  {"Encrypted Data (first 50 chars): " + first_units(text, 50) + "..."});
        if (reason.find("padding") != std::string_view::npos)
            log_parts(logger, LogLevel::error, {"Potential padding error detected during decryption."});
        if (reason.find("bad decrypt") != std::string_view::npos)
            log_parts(logger, LogLevel::error,
                      {"Decryption error: Often indicates incorrect key, IV, or padding."});
        return fail(overall_failure(reason));
    }

    // plain holds a value here, because each path without one has set a reason and returned.
    std::string document =
        unicode::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    // This is the byte order mark encoded twice: EF BB BF read as three Latin-1 characters and
    // each written as two UTF-8 bytes, hence six to remove. Either form would otherwise stand in
    // front of the first tag or brace when the parsers run.
    if (document.starts_with("\xC3\xAF\xC2\xBB\xC2\xBF")) {
        document.erase(0, 6);
        log_parts(logger, LogLevel::info, {"Removing UTF-8 BOM from decrypted string"});
    } else if (document.starts_with("\xEF\xBB\xBF")) {
        document.erase(0, 3);
        log_parts(logger, LogLevel::info, {"Removing UTF-16 BOM from decrypted string"});
    }
    // XML is tried before JSON, and text that neither parser takes is returned as a string, so
    // this last stage reports no error.
    if (auto xml = parse_pipe_xml(document))
        return std::move(*xml);
    if (auto parsed = json::parse(document)) {
        // Applied to the JSON result only, so that very large identifiers come out rounded just as
        // a JavaScript reader would see them.
        as_javascript_numbers(*parsed);
        return std::move(*parsed);
    }
    return Json(std::move(document));
}

}  // namespace zorvi::emis_pipes
