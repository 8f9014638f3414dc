/*
 * Offers finished capture files to the user, as numbered downloads for the gallery and through the
 * share dialog for sharing. Both ways work out a name and a MIME type on the calling thread, then
 * make the offer inside OnPageThread and wait for its result. Gallery saves also read and advance
 * a stored number there, one per album and name format.
 */
#include "platform/web/capture/browser_file_offer.h"

#include <emscripten/threading.h>

#include <filesystem>
#include <functional>

#include "platform/storage_layout.h"

extern "C" {
int sheetlens_capture_offer(const char* path, const char* name, const char* type, int share);
}

namespace sheetlens {

namespace {

// Runs `work` on the page's thread and waits for it: the preference store is the main loop's, and the
// page's thread runs nothing else of it between two frames.
void OnPageThread(const std::function<void()>& work) {
    if (emscripten_is_main_runtime_thread()) {
        work();
        return;
    }
    using Work = const std::function<void()>;
    // The call returns only after the work has run, so passing the address of the caller's `work`,
    // and the references its lambda captured, is valid.
    emscripten_sync_run_in_main_runtime_thread(
        EM_FUNC_SIG_VI, +[](Work* run) { (*run)(); }, &work);
}

std::string FileName(std::string_view path) {
    return std::filesystem::path(std::string(path)).filename().string();
}

}  // namespace

// The format goes in with its "{0}" unreplaced, so the key stays the same from one save to the
// next.
std::string GalleryNumberKey(std::string_view album, std::string_view nameFormat) {
    return "gallery." + std::string(album) + "/" + std::string(nameFormat);
}

// Only the first "{0}" is replaced, and a format without one comes back unchanged. "My img
// {0}.png" with 3 gives "My img 3.png".
std::string GalleryName(std::string_view nameFormat, int number) {
    std::string name(nameFormat);
    if (const auto placeholder = name.find("{0}"); placeholder != std::string::npos) {
        name.replace(placeholder, 3, std::to_string(number));
    }
    return name;
}

std::string_view CaptureFileType(std::string_view path) {
    const std::string extension = std::filesystem::path(std::string(path)).extension().string();
    if (extension == ".png") {
        return "image/png";
    }
    if (extension == ".jpg" || extension == ".jpeg") {
        return "image/jpeg";
    }
    if (extension == ".mp4") {
        return "video/mp4";
    }
    if (extension == ".webm") {
        return "video/webm";
    }
    return {};
}

Result<GalleryPermission> BrowserGallerySaver::Save(std::string_view sourcePath, std::string_view album,
                                                    std::string_view nameFormat) {
    // The same refusals as the desktop's folder album, so that a format works alike on both.
    if (!IsSafeFileName(album)) {
        return Error{"not an album name: \"" + std::string(album) + "\""};
    }
    // Without the placeholder each copy would get the same name. The number 1 merely fills it in
    // for the check.
    if (nameFormat.find("{0}") == std::string_view::npos || !IsSafeFileName(GalleryName(nameFormat, 1))) {
        return Error{"not a gallery name format: \"" + std::string(nameFormat) + "\""};
    }
    const std::string source(sourcePath);
    const std::string key = GalleryNumberKey(album, nameFormat);
    const std::string type(CaptureFileType(source));
    bool offered = false;
    // Reading the number, offering and storing it happen in one piece on the page's thread, so
    // saves from two threads cannot take the same number. A failed offer leaves the number for the
    // next try.
    OnPageThread([&] {
        const int number = m_preferences.GetInt(key) + 1;
        const std::string name = std::string(album) + " " + GalleryName(nameFormat, number);
        offered = sheetlens_capture_offer(source.c_str(), name.c_str(), type.c_str(), 0) != 0;
        if (offered) {
            m_preferences.SetInt(key, number);
            m_preferences.Save();
        }
    });
    if (!offered) {
        return Error{"no such file: " + source};
    }
    return GalleryPermission::Granted;
}

Status BrowserShareSheet::Share(const ShareRequest& request) {
    const std::string name = FileName(request.filePath);
    const std::string type(CaptureFileType(request.filePath));
    bool offered = false;
    OnPageThread([&] {
        offered = sheetlens_capture_offer(request.filePath.c_str(), name.c_str(), type.c_str(), 1) != 0;
    });
    if (!offered) {
        return Error{"no such file: " + request.filePath};
    }
    return Status::Ok();
}

}  // namespace sheetlens
