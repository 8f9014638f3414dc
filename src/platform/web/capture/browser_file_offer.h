#pragma once

// The gallery and the share sheet of the browser, which has neither: a file leaves the page as a
// download, or through the Web Share API where the browser shares files (navigator.canShare).
//
// Gallery saves and shares are offers the user sees; the page's thread does the offering (the file
// system and the document live there), so these may be called from any thread.

#include <string>
#include <string_view>

#include "platform/capture.h"
#include "platform/preferences.h"

namespace sheetlens {

// The gallery album becomes the browser's downloads: each copy is a download named
// album + " " + the numbered name ("GalleryAR My img 3.png"). The browser does not say which names its
// downloads folder holds, so the numbers count on from the last one given, kept in the preference store
// under "gallery." + album + "/" + name format. Permission is always granted.
class BrowserGallerySaver final : public GallerySaver {
  public:
    explicit BrowserGallerySaver(PreferenceStore& preferences) : m_preferences(preferences) {}

    Result<GalleryPermission> SaveImage(std::string_view sourcePath, std::string_view album,
                                        std::string_view nameFormat) override {
        return Save(sourcePath, album, nameFormat);
    }
    Result<GalleryPermission> SaveVideo(std::string_view sourcePath, std::string_view album,
                                        std::string_view nameFormat) override {
        return Save(sourcePath, album, nameFormat);
    }

  private:
    Result<GalleryPermission> Save(std::string_view sourcePath, std::string_view album,
                                   std::string_view nameFormat);

    PreferenceStore& m_preferences;
};

// The share dialog where the browser shares files, else a download of the file under its own name.
class BrowserShareSheet final : public ShareSheet {
  public:
    Status Share(const ShareRequest& request) override;
};

// The preference key of an album's last number for one name format.
std::string GalleryNumberKey(std::string_view album, std::string_view nameFormat);

// `nameFormat` with its "{0}" replaced by `number`.
std::string GalleryName(std::string_view nameFormat, int number);

// The MIME type of a captured file by its extension (".png", ".mp4", ".webm"); empty for others.
std::string_view CaptureFileType(std::string_view path);

}  // namespace sheetlens
