/*
 * Maps the cause of a failed transfer to one of three error kinds. classify_transfer_failure tests
 * for time-outs first, then for failures after the answer had begun, and only then for connection
 * set-up; the order decides when several causes hold at once. Only set-up failures get a code
 * string, which connect_code chooses from the socket error, the engine's result and its
 * lower-cased wording.
 */
#include "net/transfer_failure.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <curl/curl.h>

#include "base/text_case.h"

namespace zorvi::net {
namespace {

// The engine's results that mean the connection could not be set up: name resolution, TCP connect, the
// proxy's tunnel and the TLS handshake with its certificate check.
constexpr std::array connect_codes{
    CURLE_COULDNT_RESOLVE_PROXY,
    CURLE_COULDNT_RESOLVE_HOST,
    CURLE_COULDNT_CONNECT,
    CURLE_SSL_CONNECT_ERROR,
    CURLE_PEER_FAILED_VERIFICATION,
    CURLE_SSL_CERTPROBLEM,
    CURLE_SSL_CIPHER,
    CURLE_SSL_CACERT_BADFILE,
    CURLE_SSL_ISSUER_ERROR,
    CURLE_SSL_PINNEDPUBKEYNOTMATCH,
    CURLE_SSL_INVALIDCERTSTATUS,
    CURLE_SSL_ENGINE_NOTFOUND,
    CURLE_SSL_ENGINE_SETFAILED,
    CURLE_SSL_ENGINE_INITFAILED,
    CURLE_SSL_CRL_BADFILE,
    CURLE_SSL_SHUTDOWN_FAILED,
    CURLE_USE_SSL_FAILED,
    CURLE_PROXY,
};

// Each of these must also be in connect_codes, or classify_transfer_failure returns before
// connect_code can look here.
constexpr std::array tls_codes{
    CURLE_SSL_CONNECT_ERROR,        CURLE_PEER_FAILED_VERIFICATION,
    CURLE_SSL_CERTPROBLEM,          CURLE_SSL_CIPHER,
    CURLE_SSL_CACERT_BADFILE,       CURLE_SSL_ISSUER_ERROR,
    CURLE_SSL_PINNEDPUBKEYNOTMATCH, CURLE_SSL_INVALIDCERTSTATUS,
    CURLE_SSL_ENGINE_NOTFOUND,      CURLE_SSL_ENGINE_SETFAILED,
    CURLE_SSL_ENGINE_INITFAILED,    CURLE_SSL_CRL_BADFILE,
    CURLE_SSL_SHUTDOWN_FAILED,      CURLE_USE_SSL_FAILED,
};

// Wordings of a reset by the socket layer and the TLS libraries ("Connection reset by peer", Windows'
// "An existing connection was forcibly closed").
constexpr std::array reset_words{"connection reset", "connection was reset", "forcibly closed",
                                 "connection aborted", "was aborted"};

// The TLS libraries' verdicts and texts for an expired certificate and for one issued to another name.
constexpr long verdict_expired = 10;            // X509_V_ERR_CERT_HAS_EXPIRED
constexpr long verdict_hostname_mismatch = 62;  // X509_V_ERR_HOSTNAME_MISMATCH
// Matched against text that connect_code has already lowered, so new words must be in lower case.
constexpr std::array expired_words{"certificate has expired", "sec_e_cert_expired", "cert_e_expired"};
constexpr std::array wrong_name_words{"subject name", "target host name", "principal name",
                                      "sec_e_wrong_principal", "cert_e_cn_no_match"};

template <std::size_t N>
bool has_any(std::string_view text, const std::array<const char*, N>& words) {
    return std::ranges::any_of(words,
                               [&](const char* word) { return text.find(word) != std::string_view::npos; });
}

template <std::size_t N>
bool is_one_of(int code, const std::array<CURLcode, N>& codes) {
    return std::ranges::find(codes, static_cast<CURLcode>(code)) != codes.end();
}

// The numeric verdict and the wording are alternatives; either one is enough. Expiry is tested
// first and wins over a wrong name, and every other TLS failure gets the issuer code.
std::string certificate_code(const TransferFailure& failure, std::string_view detail) {
    if (failure.certificate_verdict == verdict_expired || has_any(detail, expired_words)) {
        return "CERT_HAS_EXPIRED";
    }
    if (failure.certificate_verdict == verdict_hostname_mismatch || has_any(detail, wrong_name_words)) {
        return "ERR_TLS_CERT_ALTNAME_INVALID";
    }
    return "UNABLE_TO_GET_ISSUER_CERT_LOCALLY";
}

std::string connect_code(const TransferFailure& failure) {
    const std::string detail = text_case::ascii_lower(failure.detail);
    // A reset is tested before the TLS codes because it can also break a handshake:
    // CURLE_SSL_CONNECT_ERROR with a connection_reset socket error gives "ECONNRESET", not a
    // certificate code.
    if (failure.os_error == OsErrorKind::connection_reset ||
        failure.os_error == OsErrorKind::connection_aborted || has_any(detail, reset_words)) {
        return "ECONNRESET";
    }
    if (is_one_of(failure.engine_code, tls_codes)) {
        return certificate_code(failure, detail);
    }
    if (failure.engine_code == CURLE_COULDNT_RESOLVE_HOST ||
        failure.engine_code == CURLE_COULDNT_RESOLVE_PROXY) {
        return "ENOTFOUND";
    }
    // What is left of connect_codes ends here, namely CURLE_COULDNT_CONNECT and CURLE_PROXY.
    return "ECONNREFUSED";
}

}  // namespace

PeerError classify_transfer_failure(const TransferFailure& failure, const std::string& url) {
    // Any one of the three signs is enough, and a time-out wins even when the head had arrived or
    // the body was too large.
    if (failure.timed_out || failure.engine_code == CURLE_OPERATION_TIMEDOUT ||
        failure.os_error == OsErrorKind::timed_out) {
        return PeerTimeout{};
    }
    const std::string sending = "error sending request for url (" + url + ")";
    // Once the head has arrived the connection evidently worked, so a result from connect_codes no
    // longer counts as a transport error.
    if (failure.body_too_large || failure.head_received) {
        return PeerOtherError{"error decoding response body"};
    }
    // A socket error alone does not make a transport error: with an engine result outside
    // connect_codes, even a reset ends here without a code.
    if (!is_one_of(failure.engine_code, connect_codes)) {
        return PeerOtherError{sending};
    }
    return PeerTransportError{sending, connect_code(failure)};
}

}  // namespace zorvi::net
