#pragma once

#include <string>

#include "engine/engine.h"

namespace sheetlens {

class manageMusic final : public ComponentOf<manageMusic> {
public:
    // Starts showing the content at `url`; the work goes on in frame tasks.
    void getMusic(const std::string& url);
    // Stops the frame tasks and takes the content away; harmless when nothing is shown.
    void unloadMusic();
};

}  // namespace sheetlens
