#pragma once

#include "platform/network.h"

namespace sheetlens {

// Reachability as a switch that tests flip.
class SimNetwork final : public Network {
  public:
    explicit SimNetwork(bool reachable = true) : m_reachable(reachable) {}

    bool IsReachable() const override { return m_reachable; }
    void Set(bool reachable) { m_reachable = reachable; }

  private:
    bool m_reachable;
};

}  // namespace sheetlens
