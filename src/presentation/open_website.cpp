/*
 * Connects the button on its own object to Open at start; without a button, nothing is registered.
 */
#include "presentation/open_website.h"

#include "engine/ui.h"
#include "presentation/links.h"

namespace sheetlens {

void OpenWebsite::Start() {
    if (auto* button = GetComponent<Button>()) {
        button->AddListener([this] { Open(); });
    }
}

void OpenWebsite::Open() {
    log().Info("Open Website: " + URL);
    OpenUrl(*this, URL);
}

}  // namespace sheetlens
