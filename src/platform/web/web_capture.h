#pragma once

// The browser's backends of capture: the gallery (downloads), the share sheet (the Web Share API, else a
// download), the recorder (MediaRecorder on the AR view) and the microphone.

#include "platform/platform.h"
#include "platform/platform_recipe.h"
#include "platform/result.h"

namespace sheetlens {

// Fills in platform.gallery, shareSheet, recording and microphone for a viewer; needs the preferences
// (the gallery's numbers) installed first. The recipe's microphone "none" leaves the microphone out.
Status InstallWebCapture(Platform& platform, const PlatformRecipe& recipe);

}  // namespace sheetlens
