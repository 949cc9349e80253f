/*
 * Lists the enabled network adapters other than loopback. The list from getifaddrs() holds one
 * entry for an adapter's link and further ones for its addresses: ListAdapters() picks the link
 * entries, and Describe() then searches the whole list again for the first IPv4 address and the
 * routing table for the gateway.
 */
#include "platform/Adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

namespace kmr::platform {
namespace {

std::string DottedText(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

std::string DottedText(const sockaddr* address) {
    // A missing address gives 0.0.0.0.
    return DottedText(address ? reinterpret_cast<const sockaddr_in*>(address)->sin_addr
                              : in_addr{});
}

in_addr FirstGateway(std::string_view adapter) {
    std::ifstream routes("/proc/thread-self/net/route");
    for (std::string line; std::getline(routes, line);) {
        std::string name;
        in_addr_t destination = 0;
        in_addr gateway{};
        // The table shows each address as the hexadecimal value of its word in memory, so no byte
        // swap is needed: on a little-endian machine 0101A8C0 is 192.168.1.1.
        std::istringstream(line) >> name >> std::hex >> destination >> gateway.s_addr;
        if (name == adapter && destination == INADDR_ANY && gateway.s_addr != INADDR_ANY) {
            return gateway;
        }
    }
    return {};
}

bool HasFamily(const ifaddrs& entry, int family) {
    return entry.ifa_addr && entry.ifa_addr->sa_family == family;
}

const ifaddrs* FirstAddress(const ifaddrs* entry, std::string_view adapter) {
    while (entry && !(HasFamily(*entry, AF_INET) && entry->ifa_name == adapter)) {
        entry = entry->ifa_next;
    }
    return entry;
}

/// The list has one such entry for each adapter. That of a tunnel has no address at all.
bool IsEnabledLink(const ifaddrs& entry) {
    return (!entry.ifa_addr || HasFamily(entry, AF_PACKET)) &&
           (entry.ifa_flags & (IFF_UP | IFF_LOOPBACK)) == IFF_UP;
}

Adapter Describe(const ifaddrs& link, const ifaddrs* list) {
    Adapter adapter;
    adapter.name = adapter.counterName = link.ifa_name;
    // Null for a tunnel, whose hardware address then stays as Adapter initializes it.
    if (const auto* hardware = reinterpret_cast<const sockaddr_ll*>(link.ifa_addr)) {
        std::copy_n(hardware->sll_addr, adapter.hardwareAddress.size(),
                    adapter.hardwareAddress.begin());
    }
    const ifaddrs* address = FirstAddress(list, adapter.name);
    adapter.ip = DottedText(address ? address->ifa_addr : nullptr);
    adapter.mask = DottedText(address ? address->ifa_netmask : nullptr);
    adapter.gateway = DottedText(FirstGateway(adapter.name));
    return adapter;
}

}  // namespace

AdapterList ListAdapters() {
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0) return {errno, {}};
    // Frees the list on return, after the last Describe() has followed pointers into it.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(first, freeifaddrs);

    AdapterList list;
    for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
        if (IsEnabledLink(*entry)) list.adapters.push_back(Describe(*entry, first));
    }
    // Finding no adapter is reported as an error too.
    if (list.adapters.empty()) list.error = ENODEV;
    return list;
}

}  // namespace kmr::platform
