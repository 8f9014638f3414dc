#include "presentation/manage_model.h"

namespace sheetlens {

void manageModel::getModel(const std::string& /*url*/) {}

void manageModel::unloadModel() { StopAllTasks(); }

}  // namespace sheetlens
