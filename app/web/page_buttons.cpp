/*
 * Gathers the buttons a click can reach into a JSON array and passes it as text to a small script
 * function, which parses it into the page's status object.
 */
#include "page_buttons.h"

#include <emscripten/emscripten.h>

#include <nlohmann/json.hpp>

#include "engine/ui.h"
#include "engine/ui_layout.h"

namespace {

// clang-format off
EM_JS(void, PageButtons, (const char* json), {
    const status = globalThis.sheetlens || (globalThis.sheetlens = {log: []});
    status.buttons = JSON.parse(UTF8ToString(json));
});
// clang-format on

}  // namespace

namespace sheetlens {

void TellPageButtons(Engine& engine, ScreenSize screen) {
    nlohmann::json buttons = nlohmann::json::array();
    for (Button* button : engine.FindObjectsOfType<Button>()) {
        if (!button->interactable) {
            continue;
        }
        const ClickReach reach = CheckClickReach(button->gameObject(), screen);
        if (reach.outcome == ClickReach::Outcome::Reached) {
            buttons.push_back(
                {{"name", button->gameObject().name()}, {"x", reach.point.x}, {"y", reach.point.y}});
        }
    }
    // The new array replaces the old one whole, so buttons that are no longer reachable disappear,
    // and none reachable gives an empty array.
    PageButtons(buttons.dump().c_str());
}

}  // namespace sheetlens
