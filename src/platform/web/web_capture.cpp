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
    auto recording = std::make_unique<MediaRecorderService>(dataDirectory, NoteStorageWrite);
    if (recipe.microphone != "none") {
        auto microphone = std::make_unique<BrowserMicrophone>(recipe.microphone);
        // The browser refuses a microphone after the recording has started: the recording goes on silent,
        // and the log says why, as the desktop's does for one that cannot be opened.
        recording->SetFrameHook([microphone = microphone.get(), onError = recipe.onError] {
            if (std::string failure = microphone->TakeFailure(); !failure.empty() && onError) {
                onError("Cannot record sound from " + failure + " (the recording has no sound)");
            }
        });
        platform.microphone = std::move(microphone);
    }
    platform.recording = std::move(recording);
    return Status::Ok();
}

}  // namespace sheetlens
