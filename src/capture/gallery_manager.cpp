/*
 * Copies a captured picture or video into the platform's gallery without holding up the frame
 * loop. The two public calls each start a frame task that builds a name format and then waits on
 * one shared save routine. That routine runs the saver's blocking call on a worker thread, polls
 * for the result once the frame has ended, and reports the outcome to the log and the notice. The
 * worker uses only its own copies of the arguments and the saver pointer, never the component's
 * members.
 */
#include "capture/gallery_manager.h"

#include <chrono>
#include <filesystem>
#include <future>

namespace sheetlens {

namespace {

// The dot is kept: "a/x.png" gives ".png", so the name format becomes "My img {0}.png". A path
// without an extension gives an empty string.
std::string ExtensionOf(const std::string& path) {
    return std::filesystem::path(path).extension().string();
}

}  // namespace

void GalleryManager::SaveImageToGallery(const std::string& path) {
    StartTask(SaveToGalleryImage(path, ExtensionOf(path)));
}

void GalleryManager::SaveVideoToGallery(const std::string& path) {
    StartTask(SaveToGalleryVideo(path, ExtensionOf(path)));
}

// Both strings are taken by value because the task can outlive the caller's arguments.
FrameTask GalleryManager::SaveToGalleryImage(std::string path, std::string extention) {
    co_await Save(Kind::Image, std::move(path), "My img {0}" + extention);
}

FrameTask GalleryManager::SaveToGalleryVideo(std::string path, std::string extention) {
    co_await Save(Kind::Video, std::move(path), "My video {0}" + extention);
}

void GalleryManager::Tell(std::string text) {
    if (SavedNotice != nullptr) {
        SavedNotice->Show(std::move(text));
    }
}

FrameTask GalleryManager::Save(Kind kind, std::string path, std::string nameFormat) {
    // Counted from the start, and until the task ends however it ends (a stopped task included).
    ++m_pending;
    // Declared before the future, so it is destroyed after it: the count drops only once the
    // worker has finished.
    struct Pending {
        int& count;
        ~Pending() { --count; }
    } pending{m_pending};
    co_await EndOfFrame();
    GallerySaver* saver = platform().gallery.get();
    if (saver == nullptr) {
        log().Error("Cannot save " + path + " to the gallery: this platform has no gallery");
        co_return;
    }
    // Stopping this task (the scene ends) destroys the future, which waits for the copy to finish: the
    // saver is never left copying for a component that is gone.
    std::future<Result<GalleryPermission>> saved =
        std::async(std::launch::async, [saver, kind, path, nameFormat]() -> Result<GalleryPermission> {
            return kind == Kind::Image ? saver->SaveImage(path, kAlbum, nameFormat)
                                       : saver->SaveVideo(path, kAlbum, nameFormat);
        });
    // A zero timeout only asks whether the worker is done, so the main loop does not block here.
    co_await WaitUntil(
        [&saved] { return saved.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    Result<GalleryPermission> result = saved.get();
    const char* what = kind == Kind::Image ? "The photo" : "The video";
    if (!result) {
        log().Error("Cannot save " + path + " to the gallery: " + result.error());
        Tell(std::string(what) + " was not saved to the gallery");
        co_return;
    }
    log().Info("Permission result: " + std::string(GalleryPermissionName(*result)));
    Tell(*result == GalleryPermission::Granted
             ? std::string(kSavedText)
             : std::string(what) + " was not saved: the gallery needs your permission");
}

}  // namespace sheetlens
