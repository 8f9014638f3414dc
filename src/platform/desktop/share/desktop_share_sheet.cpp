/*
 * Checks the file, starts a clipboard tool that suits the session, then opens the folder; a
 * clipboard tool that fails to start does not change the result.
 */
#include "platform/desktop/share/desktop_share_sheet.h"

#include <cstdlib>
#include <filesystem>

#include "platform/desktop/device/child_process.h"

namespace sheetlens {

namespace {

bool HasEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

Status DesktopShareSheet::Share(const ShareRequest& request) {
    std::error_code error;
    // A bare name such as "a.mp4" has an empty parent path, so it is made absolute before the
    // folder is taken from it.
    const std::filesystem::path file = std::filesystem::absolute(request.filePath, error);
    if (error || !std::filesystem::is_regular_file(file, error)) {
        return Error{"no such file: " + request.filePath};
    }
    // Wayland goes first because its sessions often set DISPLAY too, for XWayland.
    if (HasEnv("WAYLAND_DISPLAY")) {
        // "--" so that a path starting with a dash is never read as an option.
        (void)StartReapedProcess({"wl-copy", "--", file.string()});
    } else if (HasEnv("DISPLAY")) {
        (void)StartReapedProcess({"xclip", "-selection", "clipboard"}, file.string());
    }
    Result<pid_t> opened = StartReapedProcess({"xdg-open", file.parent_path().string()});
    if (!opened) {
        return Error{"cannot show the file's folder: " + opened.error()};
    }
    return Status::Ok();
}

}  // namespace sheetlens
