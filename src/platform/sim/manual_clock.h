#pragma once

#include "platform/clock.h"

namespace sheetlens {

// A clock that moves only when a test moves it.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(double now = 0.0) : m_now(now) {}

    double Now() const override { return m_now; }
    void Set(double now) { m_now = now; }
    void Advance(double seconds) { m_now += seconds; }

  private:
    double m_now;
};

}  // namespace sheetlens
