// The cryptography of a TransactionIM session: the server's RSA public key as EMIS sends it, the random
// Triple-DES session key and its RSA wrap, and the encryption of the documents inside requests and pushes
// (DES-EDE3 in ECB mode with PKCS#7 padding, in Base64). EMIS fixes all of these. Any thread; the functions
// log through the given logger and keep nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "integrations/emis_pipes/pipe_error.h"

namespace zorvi::emis_pipes {

using SessionKey = std::array<std::uint8_t, 24>;

// 24 bytes of the system's cryptographic random source.
[[nodiscard]] SessionKey new_session_key();

// The PEM text of the server's key from a processed GetPublicKey reply: the PublicKey text as sent, or one
// built from its Modulus and Exponent; none when either of those is missing. Fails with "GetPublicKey
// failed: " and the reason (the failure is logged).
[[nodiscard]] Result<std::optional<std::string>, PipeError> public_key_from_reply(const Json& reply,
                                                                                  const Logger& logger);

// The session key encrypted with RSA PKCS#1 v1.5 under the PEM key, in Base64. Fails with "Failed to
// encrypt symmetric key: " and the reason.
[[nodiscard]] Result<std::string, PipeError> wrap_session_key(std::string_view pem, const SessionKey& key,
                                                              const Logger& logger);

// The UTF-8 bytes of `text` encrypted, in Base64. Fails with "Data is required" for an empty text.
[[nodiscard]] Result<std::string, PipeError> encrypt_3des(std::string_view text, const SessionKey& key,
                                                          const Logger& logger);

// The document inside an encrypted value: the pipe XML object when the plaintext is XML, else the JSON
// value it holds, else the plaintext as a JSON text. Fails with "Failed to decrypt data: " and the reason.
[[nodiscard]] Result<Json, PipeError> decrypt_3des(const Json* value, const SessionKey& key,
                                                   const Logger& logger);

}  // namespace zorvi::emis_pipes
