/*
 * Lists the network interfaces that are up and can multicast, with their IPv4 networks and whether
 * they have IPv6. One system call fills a buffer with linked adapter records, which are filtered
 * and copied out. If the call fails, the list is empty.
 */
#include "scan/escl/mdns_interfaces.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <vector>

namespace zorvi::scan::mdns {

std::vector<Interface> list_interfaces() {
    ULONG size = 16384;
    std::vector<unsigned char> buffer;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        // On overflow the call stores the size it needs in `size`, and the next round grows the
        // buffer to it. The adapters can change between calls, hence up to four tries.
        buffer.resize(size);
        status = GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (status != NO_ERROR) {
        return {};
    }
    std::vector<Interface> result;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || (adapter->Flags & IP_ADAPTER_NO_MULTICAST) != 0) {
            continue;
        }
        Interface entry;
        // Ipv6IfIndex is 0 where IPv6 is off, and the IPv4 index then stands in.
        entry.index = adapter->Ipv6IfIndex != 0 ? adapter->Ipv6IfIndex : adapter->IfIndex;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address->sa_family == AF_INET) {
                Ipv4Net net;
                std::memcpy(net.address.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
                net.prefix_length = unicast->OnLinkPrefixLength;
                entry.ipv4.push_back(net);
            } else if (address->sa_family == AF_INET6) {
                entry.ipv6 = true;
            }
        }
        result.push_back(std::move(entry));
    }
    return result;
}

}  // namespace zorvi::scan::mdns
