#pragma once

namespace sheetlens {

// The only reader of the wall clock. The engine's frame time is derived from it by the app's loop;
// tests never use a real one.
class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary fixed point, monotonic.
    virtual double Now() const = 0;
};

}  // namespace sheetlens
