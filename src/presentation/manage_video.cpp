#include "presentation/manage_video.h"

namespace sheetlens {

void manageVideo::getVideo(const std::string& /*url*/) {}

void manageVideo::unloadVideo() { StopAllTasks(); }

}  // namespace sheetlens
