#pragma once

// The one place that talks to the gallery saver: copies a snapshot or a finished video into the album
// "GalleryAR" under a numbered name, without the user asking for it.
//
// The saver's call blocks until the file is copied, which for a long video takes far longer than a
// frame, so each save runs on a worker thread while its frame task waits; the result is logged on the
// main loop. Saves are independent: several may be pending at once. The user is told the outcome on the
// designer's notice ("Saved to the gallery", or that the copy was not made).

#include <string>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

class GalleryManager final : public ComponentOf<GalleryManager> {
  public:
    // ---- Designer settings ----
    // Where the outcome of each save is told to the user: kSavedText, or what went wrong. None: only
    // the debug log has it.
    Notice* SavedNotice = nullptr;

    // ---- Operations ----
    // Start the save task for the file at `path` and return at once.
    void SaveImageToGallery(const std::string& path);
    void SaveVideoToGallery(const std::string& path);

    // After the end of the frame: the save with the name format "My img {0}" / "My video {0}" followed by
    // `extention`, then "Permission result: " and the permission state; a saver error is an error line.
    FrameTask SaveToGalleryImage(std::string path, std::string extention);
    FrameTask SaveToGalleryVideo(std::string path, std::string extention);

    // Saves started whose outcome has not been logged yet.
    int pendingSaves() const { return m_pending; }

    static constexpr const char* kAlbum = "GalleryAR";
    static constexpr const char* kSavedText = "Saved to the gallery";

  protected:
    void RemapReferences(const CloneMap& map) override { map.Remap(SavedNotice); }

  private:
    enum class Kind : std::uint8_t { Image, Video };
    FrameTask Save(Kind kind, std::string path, std::string nameFormat);
    void Tell(std::string text);

    int m_pending = 0;
};

}  // namespace sheetlens
