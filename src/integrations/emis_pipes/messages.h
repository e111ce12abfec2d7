// The texts that the client writes on the TransactionIM pipe: the key request, the subscription request,
// the process request, and the documents that travel encrypted inside the last two. EMIS reads them as
// they stand, so every character, indent and line feed is fixed. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::emis_pipes {

// The message types of requests.
inline constexpr std::string_view get_public_key_type = "GetPublicKey";
inline constexpr std::string_view subscribe_type = "Subscribe";
inline constexpr std::string_view unsubscribe_type = "Unsubscribe";
inline constexpr std::string_view swap_patient_type = "SwapPatient";

// Text content escaped: & < > and carriage return.
[[nodiscard]] std::string escape_text(std::string_view text);
// An attribute value escaped: & < " tab, line feed and carriage return.
[[nodiscard]] std::string escape_attribute(std::string_view text);

// One line: "<indent><name/>" for an empty text, else "<indent><name>escaped text</name>".
[[nodiscard]] std::string write_element(std::string_view indent, std::string_view name,
                                        std::string_view text);

[[nodiscard]] std::string build_key_request(std::string_view interaction_id);
[[nodiscard]] std::string build_subscribe_request(std::string_view interaction_id,
                                                  std::string_view encrypted_key,
                                                  std::string_view encrypted_data);
// The subscriber identifier is escaped as text; the other values are written as they are.
[[nodiscard]] std::string build_process_request(std::string_view message_type,
                                                std::string_view interaction_id, std::string_view subscriber,
                                                std::string_view encrypted_data);

[[nodiscard]] std::string subscription_document();
[[nodiscard]] std::string unsubscribe_document();
// The patient token is escaped as text.
[[nodiscard]] std::string swap_document(std::string_view patient_token);

}  // namespace zorvi::emis_pipes
