#pragma once

// The gallery of a desktop: an album is a folder under the pictures directory, and a copy is a file in
// it. Permission is always granted.
//
// Copies are atomic (a temp file renamed into place, so a half-copied file never carries a gallery name)
// and the source stays where it is. The number in a name is taken by creating the file exclusively, so
// two saves running at once, in this process or another, never take the same name.

#include <string>
#include <string_view>

#include "platform/capture.h"

namespace sheetlens {

class FolderGallerySaver final : public GallerySaver {
  public:
    explicit FolderGallerySaver(std::string picturesDirectory)
        : m_picturesDirectory(std::move(picturesDirectory)) {}

    Result<GalleryPermission> SaveImage(std::string_view sourcePath, std::string_view album,
                                        std::string_view nameFormat) override {
        return Save(sourcePath, album, nameFormat);
    }
    Result<GalleryPermission> SaveVideo(std::string_view sourcePath, std::string_view album,
                                        std::string_view nameFormat) override {
        return Save(sourcePath, album, nameFormat);
    }

    const std::string& picturesDirectory() const { return m_picturesDirectory; }

  private:
    Result<GalleryPermission> Save(std::string_view sourcePath, std::string_view album,
                                   std::string_view nameFormat);

    std::string m_picturesDirectory;
};

// The user's pictures directory: XDG_PICTURES_DIR from the environment, else from the user's dirs file
// ($XDG_CONFIG_HOME or ~/.config, "user-dirs.dirs"), else ~/Pictures.
std::string UserPicturesDirectory();

}  // namespace sheetlens
