/*
 * Adds three script steps for checking content display without a camera: two feed a description to
 * the scene's parseData, and one checks that an object has a picture. A step fails by returning an
 * Error. The lambdas look their objects up when the step runs, since the scene may have changed
 * after registration.
 */
#include "dispatch_verbs.h"

#include <string>

#include "catalog/metadata.h"
#include "engine/ui.h"
#include "platform/storage_layout.h"
#include "presentation/parse_data.h"

namespace sheetlens {

namespace {

Metadata* FindGeneratedTarget(Engine& engine, const std::string& name) {
    // Matches the object's name or the last piece of its picture URL and returns the first hit, so
    // a name shared by two targets picks whichever the engine lists first.
    for (Metadata* metadata : engine.FindObjectsOfType<Metadata>(IncludeInactive::Yes)) {
        if (metadata->gameObject().name() == name || LastPiece(metadata->ImageTargetURL) == name) {
            return metadata;
        }
    }
    return nullptr;
}

}  // namespace

void AddDispatchVerbs(ScriptRunner& runner) {
    runner.AddVerb("dispatch-json", [](Engine& engine, const std::string& text) -> Status {
        auto* dispatch = engine.FindObjectOfType<parseData>();
        if (dispatch == nullptr) {
            return Error{"the scene has no content dispatch"};
        }
        if (text.empty()) {
            return Error{"expected a JSON content description"};
        }
        dispatch->parseMetadata(text);
        return {};
    });
    // The verb keeps a reference to the runner it is added to, so that runner has to stay in place
    // while the verb can run.
    runner.AddVerb("dispatch-row", [&runner](Engine& engine, const std::string& name) -> Status {
        auto* dispatch = engine.FindObjectOfType<parseData>();
        if (dispatch == nullptr) {
            return Error{"the scene has no content dispatch"};
        }
        if (name.empty()) {
            return Error{"expected a target name"};
        }
        if (!runner.AdvanceUntil([&] { return FindGeneratedTarget(engine, name) != nullptr; },
                                 kWaitLimitSeconds)) {
            return Error{"no generated target is named '" + name + "'"};
        }
        // No frame runs between the end of the wait and this second lookup, so it finds the target
        // again.
        dispatch->parseSpreadsheetMetadata(FindGeneratedTarget(engine, name)->fields());
        return {};
    });
    runner.AddVerb("expect-texture", [](Engine& engine, const std::string& name) -> Status {
        SceneObject* object = engine.Find(name, IncludeInactive::Yes);
        if (object == nullptr) {
            return Error{"no object named '" + name + "'"};
        }
        std::shared_ptr<Texture> texture;
        // A TextureView decides alone: if it has no texture, an ImageView on the same object is
        // not looked at.
        if (const auto* view = object->GetComponent<TextureView>()) {
            texture = view->texture;
        } else if (const auto* image = object->GetComponent<ImageView>();
                   image != nullptr && image->picture) {
            texture = image->picture->texture;
        }
        if (!texture || texture->image.empty()) {
            return Error{"'" + name + "' shows no picture"};
        }
        return {};
    });
}

}  // namespace sheetlens
