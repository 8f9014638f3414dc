#pragma once

// The small link components: a fixed page, the feedback mail form, and the one way every link
// component hands a URL to the device's default handler.

#include <string>
#include <string_view>

#include "engine/engine.h"

namespace sheetlens {

// Hands `url` to the URL opener. The opener takes http, https and mailto only; a refusal is written to
// the debug log as an info line, since a link from a sheet must not open local files or programs.
void OpenUrl(Component& caller, std::string_view url);

// A button that opens a page the designer set.
class WebSite final : public ComponentOf<WebSite> {
  public:
    std::string Web;  // designer setting

    // Bound to a button.
    void OnClick();
};

// A button that opens the feedback mail form.
class mailto final : public ComponentOf<mailto> {
  public:
    // Setting: where feedback goes.
    std::string FeedbackAddress = "feedback@example.com";

    // Bound to a button.
    void PopupClick();
};

}  // namespace sheetlens
