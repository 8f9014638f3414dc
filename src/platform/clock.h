#pragma once

namespace sheetlens {

// The only reader of the wall clock. The window's loop (`sheetlens view`) takes each frame's time from
// it; headless runs and tests step frames of a fixed length and never read a real one.
class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary fixed point, monotonic.
    virtual double Now() const = 0;
};

}  // namespace sheetlens
