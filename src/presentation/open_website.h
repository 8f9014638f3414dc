#pragma once

// A button that opens its URL with the device's default handler.

#include <string>

#include "engine/engine.h"

namespace sheetlens {

class OpenWebsite final : public ComponentOf<OpenWebsite> {
  public:
    std::string URL;

    // Registered as the click handler of the button on the same object at set-up.
    void Open();

  protected:
    void Start() override;
};

}  // namespace sheetlens
