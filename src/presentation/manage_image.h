#pragma once

#include <string>

#include "engine/engine.h"

namespace sheetlens {

class manageImage final : public ComponentOf<manageImage> {
public:
    // Starts showing the content at `url`; the work goes on in frame tasks.
    void getImage(const std::string& url);
    // Stops the frame tasks and takes the content away; harmless when nothing is shown.
    void unloadImage();
};

}  // namespace sheetlens
