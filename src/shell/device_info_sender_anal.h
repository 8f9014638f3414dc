#pragma once

// Holds three facts about the device, read from the platform whenever asked. It sends nothing anywhere.

#include <string>

#include "engine/engine.h"

namespace sheetlens {

class DeviceInfoSenderAnal final : public ComponentOf<DeviceInfoSenderAnal> {
  public:
    std::string deviceModel() const { return platform().device->DeviceModel(); }
    std::string operatingSystem() const { return platform().device->OperatingSystem(); }
    int systemMemorySize() const { return platform().device->SystemMemorySize(); }  // megabytes
};

}  // namespace sheetlens
