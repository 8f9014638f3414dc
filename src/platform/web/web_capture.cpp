#include "platform/web/web_capture.h"

#include <memory>
#include <string>

#include "platform/web/capture/browser_file_offer.h"
#include "platform/web/capture/browser_microphone.h"
#include "platform/web/capture/media_recorder_service.h"
#include "platform/web/storage/persistent_storage.h"
#include "platform/web/web_platform.h"

namespace sheetlens {

Status InstallWebCapture(Platform& platform, const PlatformRecipe& recipe) {
    if (recipe.use != PlatformUse::Viewer) {
        return Status::Ok();
    }
    if (platform.preferences == nullptr) {
        return Error{"the gallery needs the preferences, which are not installed"};
    }
    const std::string dataDirectory = recipe.dataDirectory.empty() ? kWebDataDirectory : recipe.dataDirectory;
    platform.gallery = std::make_unique<BrowserGallerySaver>(*platform.preferences);
    platform.shareSheet = std::make_unique<BrowserShareSheet>();
    platform.recording = std::make_unique<MediaRecorderService>(dataDirectory, NoteStorageWrite);
    if (recipe.microphone != "none") {
        platform.microphone = std::make_unique<BrowserMicrophone>(recipe.microphone);
    }
    return Status::Ok();
}

}  // namespace sheetlens
