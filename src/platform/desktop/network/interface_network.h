#pragma once

#include <optional>
#include <string_view>

#include "platform/network.h"
#include "platform/result.h"

namespace sheetlens {

// Reachability from the machine's network interfaces, probed afresh on every call (one getifaddrs).
// Reachable when an interface that is up and running, and not the loopback, holds an IPv4 or IPv6
// address that is not link-local. A set override answers instead of the probe.
class InterfaceNetwork final : public Network {
  public:
    explicit InterfaceNetwork(std::optional<bool> override);

    bool IsReachable() const override;

  private:
    std::optional<bool> m_override;
};

// The network setting: "on" and "off" force the answer, "auto" probes.
Result<std::optional<bool>> ParseNetworkOverride(std::string_view setting);

}  // namespace sheetlens
