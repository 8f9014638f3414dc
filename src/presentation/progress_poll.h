#pragma once

// How a presenter's loading indicator follows a download: the presenter awaits one of these instead of
// polling by hand, so every presenter reports at the same pace.

#include <functional>

#include "engine/frame_task.h"

namespace sheetlens {

class Download;
class manageLoaders;

// How often a running download's progress reaches the loading indicators.
inline constexpr double kProgressPollSeconds = 0.1;

// While `progress()` is below 1: hands it to `report`, then waits kProgressPollSeconds. Ends in the frame
// it reads 1, at once when it already does; progress is read afresh for the test and for the report.
FrameTask PollProgress(std::function<float()> progress, std::function<void(float)> report);

// The content progress of `loaders` follows `download`, then this waits until the download has
// finished, successfully or not. `loaders` is read at every report (it may name none); the download
// and the pointer must outlive the task, as the presenter's own members and frame do.
FrameTask ShowContentProgress(const Download& download, manageLoaders* const& loaders);

}  // namespace sheetlens
