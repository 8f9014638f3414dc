#include "capture/share_button.h"

namespace sheetlens {

void ShareButton::ShowButton(const std::string& path) {
    sharePath = path;
    if (button != nullptr) {
        button->SetActive(true);
    }
}

void ShareButton::Share() {
    if (sharePath.empty()) {
        log().Info("Nothing to share yet: take a picture or record a video first");
        return;
    }
    ShareSheet* sheet = platform().shareSheet.get();
    if (sheet == nullptr) {
        log().Error("Cannot share " + sharePath + ": this platform has no share sheet");
        return;
    }
    // The file as media, no text and no subject; the sheet's own outcome never comes back.
    if (Status shared = sheet->Share(ShareRequest{sharePath, {}, {}}); !shared) {
        log().Error("Cannot share " + sharePath + ": " + shared.error());
        return;
    }
    if (button != nullptr) {
        button->SetActive(false);
    }
}

}  // namespace sheetlens
