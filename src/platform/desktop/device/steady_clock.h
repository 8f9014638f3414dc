#pragma once

#include <chrono>

#include "platform/clock.h"

namespace sheetlens {

// The real clock: monotonic seconds since the clock was made.
class SteadyClock final : public Clock {
  public:
    SteadyClock();

    double Now() const override;

  private:
    std::chrono::steady_clock::time_point m_origin;
};

}  // namespace sheetlens
