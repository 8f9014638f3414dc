#pragma once

// Script steps for the image tracker of a headless run.
//
//   tracker found NAME     the marker of the target NAME comes into view once that target is loaded
//                          (frames pass until it is, at most kWaitLimitSeconds); one frame passes, in
//                          which the tracker reports it (found, then tracking)
//   tracker tracking NAME  the marker stays in view for one more frame
//   tracker lost NAME      the marker leaves the view; one frame passes, in which it is reported lost
//   camera FILE            plays a video file through the real tracking engine, one video frame per
//                          app frame
//
// NAME is the engine target's name (a generated target's picture file name, "poster.jpg"). A step that
// does not fit the tracker's state (an unknown event, a target that is not loaded in time, found while in
// view, tracking or lost while not in view) fails the run.

#include "platform/camera.h"
#include "script.h"

namespace sheetlens {

class ScriptedTracker;

// The `tracker` steps on `tracker`; both it and `runner` must outlive the run.
void AddTrackerVerbs(ScriptRunner& runner, ScriptedTracker& tracker);

// The `camera` step: plays the file through `camera` (to the real engine) until its last frame, one
// video frame per app frame. The step waits for the main scene's tracker while that scene is still
// loading. Without a camera (a scripted tracker) the step fails.
void AddCameraVerb(ScriptRunner& runner, CameraService* camera);

}  // namespace sheetlens
