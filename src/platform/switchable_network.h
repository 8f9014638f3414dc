#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "platform/network.h"

namespace sheetlens {

// Reachability as the viewer sees it: the probe's answer, unless the settings file or a script step
// forces the network on or off.
class SwitchableNetwork final : public Network {
  public:
    explicit SwitchableNetwork(std::unique_ptr<Network> probe) : m_probe(std::move(probe)) {}
    // nullopt: ask the probe.
    void Force(std::optional<bool> reachable) { m_forced = reachable; }
    bool IsReachable() const override { return m_forced ? *m_forced : m_probe->IsReachable(); }

  private:
    std::unique_ptr<Network> m_probe;
    std::optional<bool> m_forced;
};

}  // namespace sheetlens
