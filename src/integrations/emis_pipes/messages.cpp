/*
 * Builds the XML texts as strings, with no XML writer behind them: requests that carry data their
 * caller has already encrypted, and the subscription, unsubscribe and swap documents. Each is put
 * together from literal lines by joined and concat, and the line breaks and indents differ from
 * one to the next. Escaping is done piece by piece where a value goes in, so a new field must
 * choose its own.
 */
#include "integrations/emis_pipes/messages.h"

#include "xml/escape.h"

namespace zorvi::emis_pipes {
namespace {

constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="utf-16"?>)";
// Declares the xsi prefix that the xsi:type attributes below depend on.
constexpr std::string_view schema_namespaces =
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema")";
// Shared by the subscription and swap documents, so both give the same user.
constexpr std::string_view user_logon_name = "ZorviTest";
constexpr std::string_view application_identifier = "KestrelinVazero";

// Puts a line break between lines and none after the last. An empty first line leaves no trace,
// while a later one gives a blank line. The views may point at temporary strings from concat,
// which live until the whole call is done, so they must not be kept.
std::string joined(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (std::string_view line : lines) {
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return out;
}

std::string concat(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (std::string_view piece : pieces)
        out += piece;
    return out;
}

}  // namespace

// A bare carriage return would be read back as a line feed, so it is escaped along with the
// markup.
std::string escape_text(std::string_view text) {
    return xml::escape(text, "&<>\r");
}

// For values between double quotes, so a single quote may stay. A parser turns a raw tab or line
// break in an attribute into a space, which is why these are escaped too.
std::string escape_attribute(std::string_view text) {
    return xml::escape(text, "&<\"\t\n\r");
}

// Empty text gives the short form, such as "<SmartcardToken/>". Only the text is escaped; the name
// and indent go in as they are.
std::string write_element(std::string_view indent, std::string_view name, std::string_view text) {
    if (text.empty())
        return concat({indent, "<", name, "/>"});
    return concat({indent, "<", name, ">", escape_text(text), "</", name, ">"});
}

// Here the message type and interaction id are attributes of an element without children; the
// other two requests write them as child elements.
std::string build_key_request(std::string_view interaction_id) {
    return joined(
        {declaration,
         concat({"<TransactionIMBaseRequest ", schema_namespaces,
                 R"( xsi:type="TransactionIMKeyRequest" MessageType="GetPublicKey" InteractionId=")",
                 escape_attribute(interaction_id), "\"/>"})});
}

std::string build_subscribe_request(std::string_view interaction_id, std::string_view encrypted_key,
                                    std::string_view encrypted_data) {
    return joined({declaration,
                   concat({"<TransactionIMBaseRequest ", schema_namespaces,
                           R"( xsi:type="TransactionIMSubscriptionRequest">)"}),
                   write_element("  ", "MessageType", subscribe_type),
                   write_element("  ", "InteractionId", interaction_id),
                   write_element("  ", "EncryptedSymmetricKey", encrypted_key),
                   write_element("  ", "EncryptedData", encrypted_data), "</TransactionIMBaseRequest>"});
}

// Has no XML declaration, unlike the other requests. Only subscriber is escaped, so the other
// three values must arrive as text that needs no escaping. An empty value gives an open and a
// close tag, not the short form of write_element.
std::string build_process_request(std::string_view message_type, std::string_view interaction_id,
                                  std::string_view subscriber, std::string_view encrypted_data) {
    return joined({concat({"<TransactionIMBaseRequest ", schema_namespaces,
                           R"( xsi:type="TransactionIMProcessRequest">)"}),
                   concat({"    <MessageType>", message_type, "</MessageType>"}),
                   concat({"    <InteractionId>", interaction_id, "</InteractionId>"}),
                   concat({"    <SubscriberIdentifier>", escape_text(subscriber), "</SubscriberIdentifier>"}),
                   concat({"    <EncryptedData>", encrypted_data, "</EncryptedData>"}),
                   "  </TransactionIMBaseRequest>"});
}

std::string subscription_document() {
    return joined({declaration, concat({"<SubscriptionRequest ", schema_namespaces, ">"}),
                   "  <UserLogOnDetails>", write_element("    ", "SmartcardToken", ""),
                   write_element("    ", "UserLogOnName", user_logon_name), "  </UserLogOnDetails>",
                   write_element("  ", "ApplicationIdentifier", application_identifier),
                   "</SubscriptionRequest>"});
}

// Uses concat, so the root follows the declaration on the same line.
std::string unsubscribe_document() {
    return concat({declaration, "<UnsubscribeRequest ", schema_namespaces, ">\n</UnsubscribeRequest>"});
}

// The identifier type is fixed, so patient_token has to be an NHS number. It is the only value
// from outside, and it is escaped.
std::string swap_document(std::string_view patient_token) {
    return joined(
        {declaration, concat({"    <SwapPatientRequest ", schema_namespaces, ">"}), "<UserLogOnDetails>",
         "<SmartcardToken />", concat({"<UserLogOnName>", user_logon_name, "</UserLogOnName>"}),
         "</UserLogOnDetails>", "<PatientIdentifier>",
         concat({"<PatientIdentifierToken>", escape_text(patient_token), "</PatientIdentifierToken>"}),
         "<PatientIdentificationType>NhsNumber</PatientIdentificationType>", "</PatientIdentifier>",
         "</SwapPatientRequest>"});
}

}  // namespace zorvi::emis_pipes
