#include "presentation/links.h"

namespace sheetlens {

void OpenUrl(Component& caller, std::string_view url) {
    UrlOpener* opener = caller.platform().urlOpener.get();
    if (opener == nullptr || !opener->Open(url)) {
        caller.log().Info("Link not opened: {}", url);
    }
}

void WebSite::OnClick() {
    if (Web.empty()) {
        log().Info("Wrong Web site");
        return;
    }
    OpenUrl(*this, Web);
}

void mailto::PopupClick() { OpenUrl(*this, "mailto:" + FeedbackAddress); }

}  // namespace sheetlens
