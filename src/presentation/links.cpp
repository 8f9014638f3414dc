/*
 * Sends both buttons' links through OpenUrl, which first filters them and then asks the platform's
 * opener. What gets opened and logged is the filtered URL, not the one passed in.
 */
#include "presentation/links.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/mail_link.h"

namespace sheetlens {

void OpenUrl(Component& caller, std::string_view url) {
    const FilteredMailLink filtered = FilterMailLink(url);
    if (!filtered.dropped.empty()) {
        caller.log().Info("Mail link passed on without: {}", fmt::join(filtered.dropped, ", "));
    }
    UrlOpener* opener = caller.platform().urlOpener.get();
    // A missing opener and a refusal end in the same log line.
    if (opener == nullptr || !opener->Open(filtered.url)) {
        caller.log().Info("Link not opened: {}", filtered.url);
    }
}

void WebSite::OnClick() {
    if (Web.empty()) {
        log().Info("Wrong Web site");
        return;
    }
    OpenUrl(*this, Web);
}

void mailto::PopupClick() {
    OpenUrl(*this, "mailto:" + FeedbackAddress);
}

}  // namespace sheetlens
