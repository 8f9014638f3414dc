/*
 * Registers three script steps that put content into the scene by hand and check what it shows.
 * The dispatch-json step feeds its text to the scene's parseData and then moves the content onto a
 * tracked marker, while dispatch-row lets frames pass until the generated target exists and hands
 * over its fields. Both fail when the scene has no parseData. The expect-texture step changes
 * nothing and looks at the scene as it stands.
 */
#include "dispatch_verbs.h"

#include <string>

#include "catalog/metadata.h"
#include "engine/ui.h"
#include "platform/storage_layout.h"
#include "presentation/parse_data.h"
#include "tracking/image_target_controller.h"

namespace sheetlens {

namespace {

// Inactive objects count too, and null means that no target matches yet, which the waiting step
// polls for.
Metadata* FindGeneratedTarget(Engine& engine, const std::string& name) {
    for (Metadata* metadata : engine.FindObjectsOfType<Metadata>(IncludeInactive::Yes)) {
        if (metadata->gameObject().name() == name || LastPiece(metadata->ImageTargetURL) == name) {
            return metadata;
        }
    }
    return nullptr;
}

// A cloud target dispatches from its own recognition, while the tracker names it as current. A script
// step runs between frames, when the tracker names the last target its walk examined, tracked or not:
// the content then goes onto the marker in view instead, as its recognition would have put it.
void AttachToTrackedTarget(Engine& engine, parseData& dispatch) {
    if (dispatch.ARContent == nullptr) {
        return;
    }
    // The first tracked controller wins; with none tracked, the content stays where parseMetadata
    // left it.
    for (ImageTargetController* controller : engine.FindObjectsOfType<ImageTargetController>()) {
        if (controller->Tracked()) {
            dispatch.ARContent->gameObject().SetParent(&controller->gameObject());
            // The local pose is relative to the parent, so it is set again after the move.
            dispatch.ARContent->localScale = glm::vec3(1);
            dispatch.ARContent->localPosition = glm::vec3(0);
            dispatch.ARContent->SetLocalEulerAngles(glm::vec3(-90, 0, 0));
            return;
        }
    }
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
        AttachToTrackedTarget(engine, *dispatch);
        return {};
    });
    // The runner is captured because this step advances frames itself.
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
        // The wait tells only whether a target turned up, so it is looked up again here.
        dispatch->parseSpreadsheetMetadata(FindGeneratedTarget(engine, name)->fields());
        return {};
    });
    runner.AddVerb("expect-texture", [](Engine& engine, const std::string& name) -> Status {
        SceneObject* object = engine.Find(name, IncludeInactive::Yes);
        if (object == nullptr) {
            return Error{"no object named '" + name + "'"};
        }
        // A TextureView takes precedence: with one present, an ImageView on the same object is not
        // consulted, even if the view's texture is null.
        std::shared_ptr<Texture> texture;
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
