/*
 * Pins how classify_transfer_failure turns the record of a failed curl transfer (result code, kind
 * of OS error, a number, an error text and flags) into a PeerError. The first test runs a table of
 * failures and reduces each result to a string through kind_of, so one comparison covers all the
 * alternatives. The second test checks the transport message, which kind_of leaves out.
 */
#include "net/transfer_failure.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace zorvi::net {
namespace {

// Gives a transport error by its code alone, while an error of the last kind keeps its message
// behind "Other: ", so the table can tell the two apart and check the sentence too. Whatever is
// none of the three tested alternatives comes out as "Status", which no row expects.
std::string kind_of(const PeerError& error) {
    if (std::holds_alternative<PeerTimeout>(error)) {
        return "Timeout";
    }
    if (const auto* transport = std::get_if<PeerTransportError>(&error)) {
        return transport->code;
    }
    if (const auto* other = std::get_if<PeerOtherError>(&error)) {
        return "Other: " + other->message;
    }
    return "Status";
}

TEST(TransferFailure, ClassifiedByCause) {
    struct Case {
        const char* name;
        TransferFailure failure;
        const char* kind;
    };
    // The host contains "ssl", "dns" and "expired" on purpose of the check: the rows closed and
    // reset before the head still expect Other with this URL, so words in an address must not sway
    // the class.
    const std::string url = "https://ssl.dns.expired.example/";
    // The curl code alone does not decide. CURLE_COULDNT_CONNECT gives ECONNREFUSED or Timeout
    // depending on the OS error kind, and a connection_reset counts as ECONNRESET during the TLS
    // handshake but as Other under CURLE_RECV_ERROR. Flags that a row omits take their defaults.
    const Case cases[] = {
        {"refused",
         {CURLE_COULDNT_CONNECT, OsErrorKind::connection_refused, 0, "Failed to connect"},
         "ECONNREFUSED"},
        {"unresolved",
         {CURLE_COULDNT_RESOLVE_HOST, OsErrorKind::none, 0, "Could not resolve host: x"},
         "ENOTFOUND"},
        {"proxy unresolved",
         {CURLE_COULDNT_RESOLVE_PROXY, OsErrorKind::none, 0, "Could not resolve proxy"},
         "ENOTFOUND"},
        {"connect timed out",
         {CURLE_COULDNT_CONNECT, OsErrorKind::timed_out, 0, "Failed to connect"},
         "Timeout"},
        {"engine time-out",
         {CURLE_OPERATION_TIMEDOUT, OsErrorKind::none, 0, "Timeout was reached"},
         "Timeout"},
        {"reset in handshake",
         {CURLE_SSL_CONNECT_ERROR, OsErrorKind::none, 0, "OpenSSL SSL_connect: Connection reset by peer"},
         "ECONNRESET"},
        {"reset by number",
         {CURLE_SSL_CONNECT_ERROR, OsErrorKind::connection_reset, 0, "schannel: failed"},
         "ECONNRESET"},
        {"expired",
         {CURLE_PEER_FAILED_VERIFICATION, OsErrorKind::none, 10,
          "SSL certificate problem: certificate has expired"},
         "CERT_HAS_EXPIRED"},
        {"expired by text",
         {CURLE_PEER_FAILED_VERIFICATION, OsErrorKind::none, 0, "schannel: SEC_E_CERT_EXPIRED (0x80090328)"},
         "CERT_HAS_EXPIRED"},
        {"wrong name",
         {CURLE_PEER_FAILED_VERIFICATION, OsErrorKind::none, 0,
          "SSL: no alternative certificate subject name matches target host name 'x'"},
         "ERR_TLS_CERT_ALTNAME_INVALID"},
        {"wrong principal",
         {CURLE_PEER_FAILED_VERIFICATION, OsErrorKind::none, 0, "SEC_E_WRONG_PRINCIPAL"},
         "ERR_TLS_CERT_ALTNAME_INVALID"},
        {"untrusted",
         {CURLE_PEER_FAILED_VERIFICATION, OsErrorKind::none, 20,
          "SSL certificate problem: unable to get local issuer"},
         "UNABLE_TO_GET_ISSUER_CERT_LOCALLY"},
        {"handshake",
         {CURLE_SSL_CONNECT_ERROR, OsErrorKind::none, 0, "wrong version number"},
         "UNABLE_TO_GET_ISSUER_CERT_LOCALLY"},
        {"closed before head",
         {CURLE_GOT_NOTHING, OsErrorKind::none, 0, "Empty reply from server"},
         "Other: error sending request for url (https://ssl.dns.expired.example/)"},
        {"reset before head",
         {CURLE_RECV_ERROR, OsErrorKind::connection_reset, 0, "Recv failure"},
         "Other: error sending request for url (https://ssl.dns.expired.example/)"},
        {"cut body",
         {CURLE_PARTIAL_FILE, OsErrorKind::none, 0, "transfer closed", true},
         "Other: error decoding response body"},
        {"too large",
         {CURLE_WRITE_ERROR, OsErrorKind::none, 0, "", true, true},
         "Other: error decoding response body"},
        {"silent", {0, OsErrorKind::none, 0, "", false, false, true}, "Timeout"},
    };
    for (const auto& c : cases) {
        // The row's name is printed on a mismatch, and EXPECT lets the remaining rows run.
        EXPECT_EQ(kind_of(classify_transfer_failure(c.failure, url)), c.kind) << c.name;
    }
}

TEST(TransferFailure, TransportMessageNamesTheUrl) {
    const auto error =
        classify_transfer_failure({CURLE_COULDNT_CONNECT, OsErrorKind::connection_refused}, "http://h/");
    // An ASSERT, because std::get on the next line throws when the variant holds another
    // alternative.
    ASSERT_TRUE(std::holds_alternative<PeerTransportError>(error));
    EXPECT_EQ(std::get<PeerTransportError>(error).message, "error sending request for url (http://h/)");
}

}  // namespace
}  // namespace zorvi::net
