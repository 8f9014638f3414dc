#pragma once

#include <string>

#include "engine/engine.h"

namespace sheetlens {

class manageModel final : public ComponentOf<manageModel> {
public:
    // Starts showing the content at `url`; the work goes on in frame tasks.
    void getModel(const std::string& url);
    // Stops the frame tasks and takes the content away; harmless when nothing is shown.
    void unloadModel();
};

}  // namespace sheetlens
