/*
 * Builds a scene-object tree from an asset: CreateModel makes the holder, then CreateNode recurses
 * from each root, parenting a node's object to its parent node's object.
 */
#include "presentation/model_view.h"

#include <utility>

#include "platform/asset_geometry.h"

namespace sheetlens {

namespace {

void CreateNode(Engine& engine, const std::shared_ptr<const Asset>& asset, int index, SceneObject& parent) {
    const AssetNode& node = asset->Model()->nodes[static_cast<std::size_t>(index)];
    SceneObject& object = engine.CreateObject(node.name, &parent);
    Transform& transform = object.transform();
    // Translation and rotation go through the coordinate conversion; scale is copied unchanged.
    transform.localPosition = ToEngineSpace(node.translation);
    transform.localRotation = ToEngineSpace(node.rotation);
    transform.localScale = node.scale;
    auto& view = object.AddComponent<ModelView>();
    view.asset = asset;
    view.mesh = node.mesh;
    // The reader guarantees a forest, so this walk visits every node once.
    for (int child : node.children) {
        CreateNode(engine, asset, child, object);
    }
}

}  // namespace

SceneObject& CreateModel(Engine& engine, const std::shared_ptr<const Asset>& asset, std::string name,
                         SceneObject* parent) {
    SceneObject& model = engine.CreateObject(std::move(name), parent);
    model.AddComponent<ModelView>().asset = asset;
    // A null asset, or one without a model, still yields the holder object, just with no children.
    if (asset && asset->Model() != nullptr) {
        for (int root : asset->Model()->roots) {
            CreateNode(engine, asset, root, model);
        }
    }
    return model;
}

}  // namespace sheetlens
