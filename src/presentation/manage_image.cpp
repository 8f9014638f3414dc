#include "presentation/manage_image.h"

namespace sheetlens {

void manageImage::getImage(const std::string& /*url*/) {}

void manageImage::unloadImage() { StopAllTasks(); }

}  // namespace sheetlens
