#pragma once

// The drawable parts of a model made from an asset package.
//
// A model is a scene object with a ModelView whose `mesh` is -1 (it keeps the asset alive and draws
// nothing itself), and under it one scene object per node of the asset's model, named after the node,
// with the node's transform mirrored into the engine's coordinates (platform/asset_geometry.h), each
// with a ModelView of the node's mesh (-1 for nodes without one). The renderer draws every ModelView
// whose mesh is not -1: `asset->MeshGeometry(mesh)` with the object's world transform. The asset is
// shared with the package and outlives the package's Unload.

#include <memory>

#include "engine/engine.h"
#include "platform/asset_packages.h"

namespace sheetlens {

class ModelView final : public ComponentOf<ModelView> {
  public:
    std::shared_ptr<const Asset> asset;
    // Into asset->Model()->meshes; -1 for none.
    int mesh = -1;
};

// Creates the model of `asset` under `parent`: the object named `name` and the tree of its nodes.
SceneObject& CreateModel(Engine& engine, const std::shared_ptr<const Asset>& asset, std::string name,
                         SceneObject* parent);

}  // namespace sheetlens
