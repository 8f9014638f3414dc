#pragma once

// The drawable part of a model made from an asset package: the renderer draws `asset` with the
// object's transform. The asset is shared with the package, and outlives the package's Unload.

#include <memory>

#include "engine/engine.h"
#include "platform/asset_packages.h"

namespace sheetlens {

class ModelView final : public ComponentOf<ModelView> {
  public:
    std::shared_ptr<const Asset> asset;
};

}  // namespace sheetlens
