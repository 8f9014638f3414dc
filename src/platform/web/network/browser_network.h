#pragma once

#include "platform/network.h"

namespace sheetlens {

// Reachability as the browser sees it: navigator.onLine at start, then the page's online and offline
// events. The browser's answer means a connection exists, not that the spreadsheet service answers,
// as the desktop's interface probe does.
class BrowserNetwork final : public Network {
  public:
    BrowserNetwork();
    bool IsReachable() const override;
};

}  // namespace sheetlens
