#pragma once

// A desktop has no share dialog; it offers a file the way a desktop can: its path goes to the clipboard
// (wl-copy under Wayland, xclip under X11) and its folder opens in the file manager (xdg-open). Each tool
// is started without a shell, with the path as one argument or on its standard input, and reaped when it
// ends. The offer counts as made when the folder could be opened; the clipboard is a convenience.

#include <string>
#include <vector>

#include "platform/capture.h"

namespace sheetlens {

class DesktopShareSheet final : public ShareSheet {
  public:
    Status Share(const ShareRequest& request) override;
};

}  // namespace sheetlens
