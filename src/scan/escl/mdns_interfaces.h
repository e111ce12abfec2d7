// The network interfaces that multicast DNS runs on: every interface that is up and can multicast, with its
// IPv4 addresses and whether it has IPv6. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zorvi::scan::mdns {

struct Ipv4Net {
    std::array<std::uint8_t, 4> address{};
    std::uint8_t prefix_length = 32;
};

struct Interface {
    std::uint32_t index = 0;
    std::vector<Ipv4Net> ipv4;
    bool ipv6 = false;
};

// Empty when the system's list cannot be read.
[[nodiscard]] std::vector<Interface> list_interfaces();

}  // namespace zorvi::scan::mdns
