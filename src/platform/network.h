#pragma once

namespace sheetlens {

// Whether any kind of network connection is available.
class Network {
  public:
    virtual ~Network() = default;
    virtual bool IsReachable() const = 0;
};

}  // namespace sheetlens
