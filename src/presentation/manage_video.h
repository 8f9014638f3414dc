#pragma once

#include <string>

#include "engine/engine.h"

namespace sheetlens {

class manageVideo final : public ComponentOf<manageVideo> {
public:
    // Starts showing the content at `url`; the work goes on in frame tasks.
    void getVideo(const std::string& url);
    // Stops the frame tasks and takes the content away; harmless when nothing is shown.
    void unloadVideo();
};

}  // namespace sheetlens
