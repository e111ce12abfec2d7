#include "scan/escl/mdns_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace zorvi::scan::mdns {

std::vector<Interface> list_interfaces() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        return {};
    }
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(raw, &freeifaddrs);
    std::vector<Interface> result;
    for (const ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 ||
            (entry->ifa_flags & IFF_MULTICAST) == 0) {
            continue;
        }
        const std::uint32_t index = if_nametoindex(entry->ifa_name);
        if (index == 0) {
            continue;
        }
        auto found = std::ranges::find(result, index, &Interface::index);
        if (found == result.end()) {
            result.push_back({index, {}, false});
            found = result.end() - 1;
        }
        if (entry->ifa_addr->sa_family == AF_INET) {
            Ipv4Net net;
            std::memcpy(net.address.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                        4);
            if (entry->ifa_netmask != nullptr) {
                const auto mask =
                    ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
                net.prefix_length = static_cast<std::uint8_t>(std::popcount(mask));
            }
            found->ipv4.push_back(net);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            found->ipv6 = true;
        }
    }
    return result;
}

}  // namespace zorvi::scan::mdns
