// Multicast DNS messages: reading the records a responder sends and writing the queries a browser asks.
// Pure functions on bytes; any thread.
//
// Names are held as text of labels joined by "." with a trailing ".", a "." or "\" inside a label written
// as "\." or "\\", so that an instance label such as "Office.Floor 2" survives the round trip.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zorvi::scan::mdns {

enum class RecordType : std::uint16_t { A = 1, Ptr = 12, Txt = 16, Aaaa = 28, Srv = 33, Any = 255 };

struct Question {
    std::string name;
    RecordType type = RecordType::Ptr;
    // Asks for a unicast answer (the top bit of the class).
    bool unicast = false;
};

struct Record {
    std::string name;
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;
    // PTR target, SRV target host.
    std::string target;
    std::uint16_t port = 0;
    // TXT strings, each as sent.
    std::vector<std::string> strings;
    // A: the first 4 bytes; AAAA: all 16.
    std::array<std::uint8_t, 16> address{};
};

struct Message {
    std::uint16_t id = 0;
    bool response = false;
    std::vector<Question> questions;
    // Answers, authority and additional records together, in message order.
    std::vector<Record> records;
};

// Names may be compressed, but only by pointers that go backwards, at most 64 of them per name and within
// 255 bytes of name: a message cannot make the reader loop. Fails with a short English reason for a
// message that is cut short or malformed; records of other types are skipped, not refused.
[[nodiscard]] Result<Message, std::string> read_message(std::span<const std::uint8_t> bytes);

// The message without name compression. A name whose labels do not fit (a label above 63 bytes, a name
// above 255) is written cut to what fits; callers pass names they built themselves.
[[nodiscard]] std::vector<std::uint8_t> write_message(const Message& message);

// Compares names ignoring ASCII case, as DNS does.
[[nodiscard]] bool same_name(std::string_view a, std::string_view b);

}  // namespace zorvi::scan::mdns
