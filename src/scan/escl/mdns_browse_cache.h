// What a multicast DNS browser has learnt from the records it heard, and the services it can report from
// them. Pure: the browser feeds it messages and asks it which names still need a question. One thread at a
// time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scan/escl/mdns_message.h"

namespace zorvi::scan::mdns {

struct IpAddress {
    bool v6 = false;
    // IPv4 in the first four bytes.
    std::array<std::uint8_t, 16> bytes{};
    // The interface an IPv6 address was heard on; 0 for IPv4.
    std::uint32_t scope = 0;
    friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

struct ResolvedService {
    // "Office\.2._uscan._tcp.local." as it was announced.
    std::string full_name;
    std::string service_type;
    std::string host;
    std::uint16_t port = 0;
    std::vector<IpAddress> addresses;
    // The TXT strings split at their first "="; a key without "=" has no value.
    std::vector<std::pair<std::string, std::optional<std::string>>> txt;
    friend bool operator==(const ResolvedService&, const ResolvedService&) = default;
};

struct BrowseEvent {
    enum class Kind : std::uint8_t { Resolved, Removed };
    Kind kind = Kind::Resolved;
    ResolvedService service;  // only the full name and type for Removed
};

class BrowseCache {
  public:
    using Clock = std::chrono::steady_clock;

    void browse(const std::string& service_type);
    void stop_browsing(const std::string& service_type);
    [[nodiscard]] bool browsing(const std::string& service_type) const;

    // Takes every record of a response heard on `interface_index` and gives the services of browsed types
    // that became resolved, changed, or were withdrawn by a goodbye.
    [[nodiscard]] std::vector<BrowseEvent> take(const Message& message, std::uint32_t interface_index);

    // The follow-up questions for services seen but not yet resolved: their SRV and TXT records and their
    // host's addresses. A name is asked again only `again_after` after it was last asked.
    [[nodiscard]] std::vector<Question> follow_ups(Clock::time_point now,
                                                   std::chrono::milliseconds again_after);

  private:
    struct Instance {
        std::string name;  // as announced
        std::string type;
        std::optional<std::pair<std::string, std::uint16_t>> target;  // host, port
        std::optional<std::vector<std::string>> txt;
        std::optional<ResolvedService> reported;
    };
    [[nodiscard]] std::optional<ResolvedService> resolve(const Instance& instance) const;
    Instance* instance_for(const std::string& name);

    std::set<std::string> types_;                       // lower-cased
    std::map<std::string, Instance> instances_;         // key: lower-cased full name
    std::map<std::string, std::set<IpAddress>> hosts_;  // key: lower-cased host
    std::map<std::string, Clock::time_point> asked_;
};

}  // namespace zorvi::scan::mdns
