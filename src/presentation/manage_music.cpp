#include "presentation/manage_music.h"

namespace sheetlens {

void manageMusic::getMusic(const std::string& /*url*/) {}

void manageMusic::unloadMusic() { StopAllTasks(); }

}  // namespace sheetlens
