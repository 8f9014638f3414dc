#pragma once

namespace sheetlens {

// The wall clock the frames' time comes from. The window's loop (`sheetlens view`) takes each frame's
// time from it; headless runs and tests step frames of a fixed length and never read a real one.
// Backends time their own waits (a download's stall, a resolver's deadline) on the steady clock.
class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary fixed point, monotonic.
    virtual double Now() const = 0;
};

}  // namespace sheetlens
