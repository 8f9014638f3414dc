/*
 * Reports a progress value at a fixed pace until it reaches 1; the download form adds a wait for
 * the actual end.
 */
#include "presentation/progress_poll.h"

#include "content_cache/manage_loaders.h"
#include "platform/downloads.h"

namespace sheetlens {

FrameTask PollProgress(std::function<float()> progress, std::function<void(float)> report) {
    while (progress() < 1) {
        report(progress());
        co_await WaitForSeconds(kProgressPollSeconds);
    }
}

FrameTask ShowContentProgress(const Download& download, manageLoaders* const& loaders) {
    co_await PollProgress([&download] { return download.Progress(); },
                          [&loaders](float progress) {
                              if (loaders != nullptr) {
                                  loaders->ContentProgress(progress);
                              }
                          });
    // Reaching 1 is not taken as the end, since callers test the download's outcome right after
    // this.
    co_await WaitForDownload(download);
}

}  // namespace sheetlens
