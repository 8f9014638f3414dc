/*
 * Answers whether the machine has a usable network, from a fixed override or else from the first
 * interface that qualifies. ParseNetworkOverride turns the setting's text into that override.
 */
#include "platform/desktop/network/interface_network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fmt/format.h>

namespace sheetlens {
namespace {

// Link-local addresses exist on any cable or virtual interface and reach no further than the link.
bool IsRoutable(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        // Host byte order is needed first, or the mask would test the wrong half on little-endian
        // machines.
        auto ip = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        return (ip & 0xFFFF0000u) != 0xA9FE0000u;  // 169.254.0.0/16
    }
    if (address->sa_family == AF_INET6) {
        const auto& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        return !IN6_IS_ADDR_LINKLOCAL(&ip);
    }
    // getifaddrs also lists entries of other families, such as link-layer ones, which do not
    // count.
    return false;
}

}  // namespace

InterfaceNetwork::InterfaceNetwork(std::optional<bool> override) : m_override(override) {}

bool InterfaceNetwork::IsReachable() const {
    if (m_override) {
        return *m_override;
    }
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        // A failed listing counts as unreachable.
        return false;
    }
    bool reachable = false;
    for (const ifaddrs* entry = interfaces; entry != nullptr && !reachable; entry = entry->ifa_next) {
        constexpr unsigned kWanted = IFF_UP | IFF_RUNNING;
        // An entry may have no address, so the null test must come before IsRoutable reads the
        // family.
        reachable = entry->ifa_addr != nullptr && (entry->ifa_flags & kWanted) == kWanted &&
                    (entry->ifa_flags & IFF_LOOPBACK) == 0 && IsRoutable(entry->ifa_addr);
    }
    ::freeifaddrs(interfaces);
    return reachable;
}

Result<std::optional<bool>> ParseNetworkOverride(std::string_view setting) {
    // The match is exact: "On" or an empty text is an error.
    if (setting == "on") {
        return std::optional<bool>(true);
    }
    if (setting == "off") {
        return std::optional<bool>(false);
    }
    if (setting == "auto") {
        return std::optional<bool>();
    }
    return Error{fmt::format("network setting \"{}\" is not one of on, off, auto", setting)};
}

}  // namespace sheetlens
