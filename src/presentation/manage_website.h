#pragma once

// The link of the marker shown last, opened by the AR view's link button.

#include <string>

#include "engine/engine.h"

namespace sheetlens {

class manageWebsite final : public ComponentOf<manageWebsite> {
  public:
    std::string URL;

    // Bound to the link button.
    void OpenLink();
    void getWebsite(const std::string& websiteURL) { URL = websiteURL; }
    void unloadWebsite() {}
};

}  // namespace sheetlens
