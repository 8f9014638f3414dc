#pragma once

// What a command asks of its platform's one assembly (MakeDesktopPlatform, and on another platform its
// own): which services, which tracker, how frames are drawn, and the deployer's settings for the
// backends. The same recipe serves every platform; a backend ignores what it has no use for.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_packages.h"
#include "platform/downloads.h"
#include "platform/picture_header.h"
#include "platform/renderer.h"

namespace sheetlens {

class Window;

// Which services a command needs.
enum class PlatformUse : std::uint8_t {
    // Files, downloads, network, picture codec, locale, clock: reading and checking the tables
    // (catalog, lint). Nothing else is made, so nothing else is loaded.
    Tables,
    // Every service: the scenes of the viewer (run, view, demo, reset).
    Viewer,
    // The picture codec, the clock and the tracker the recipe chooses, with no cloud recognition: the
    // tools that build, rate and play targets (track, target, lint's marker checks). Nothing reads or
    // cleans the data directory.
    Tracking,
};

// Which tracker the scenes' image targets register with.
enum class TrackerChoice : std::uint8_t {
    None,      // no tracking engine, tracker or cloud recognition
    Scripted,  // the scripted tracker of headless runs: script steps say what the camera sees
    Camera,    // the real engine on the platform camera's frames
};

// How frames are drawn.
enum class DrawingChoice : std::uint8_t {
    Null,       // the null renderer: nothing is drawn, snapshots still get frames of the screen's size
    Offscreen,  // the GL renderer off screen, drawing the frames something reads unless
                // `drawEveryFrame`; the null renderer with one notice when none can be made
    Window,     // the renderer of `PlatformRecipe::window`
};

// Whether the network counts as reachable: probed, or forced by the settings (a script step may force
// it later through SwitchableNetwork).
enum class NetworkMode : std::uint8_t { Auto, On, Off };

struct TrackingRecipe {
    // The camera's horizontal field of view, degrees.
    float fieldOfView = 60;
    // The lens is known and used as is, not estimated from the views.
    bool fieldOfViewSet = false;
    int maxTrackedTargets = 1;  // 1 to 4
    // Folder or http(s) base URL of cloud targets; empty: no cloud recognition (Camera, Viewer only).
    std::string targetDatabase;
    // Recognition runs beside tracking and what it finds arrives in a later frame, as a live camera
    // wants; otherwise within the frame that shows the marker, so that the outcome of runs and
    // recorded footage does not depend on the machine's speed.
    bool liveRecognition = false;
    // Threads the tracker may use for one frame's work, for the whole process; 0 leaves them as they are.
    int frameThreads = 0;
};

struct VideoRecipe {
    bool loop = true;
    bool autostart = false;
    float volume = 1;
    // Runs whose frames do not follow the wall clock (headless runs, tests) wait for each video frame.
    bool lockstep = false;
};

struct PlatformRecipe {
    PlatformUse use = PlatformUse::Viewer;
    TrackerChoice tracker = TrackerChoice::None;
    DrawingChoice drawing = DrawingChoice::Null;
    NetworkMode network = NetworkMode::Auto;
    // The drawn screen (null and off-screen drawing), in pixels.
    ScreenSize screen{720, 1280};
    // Off-screen drawing: every frame, with the GL context made at start, instead of only the frames
    // that are read (screen reads, read-backs) with the context made for the first of them.
    bool drawEveryFrame = false;
    // DrawingChoice::Window: the window that draws; owned by the caller, outliving the platform.
    Window* window = nullptr;
    TrackingRecipe tracking;

    // Empty: the per-user data directory. The project data folder is its subfolder "project".
    std::string dataDirectory;
    // Set: used instead of the locale of the environment.
    std::optional<std::string> localeTag;
    // Which platform's rules the app follows (data directory, asset links), by name; empty: this one's.
    std::string identity;
    DownloadLimitTable downloadLimits;
    // A transfer that receives nothing for this long ends with an error.
    double downloadStallSeconds = 30;
    // Pictures whose header names more pixels are refused before decoding.
    std::uint64_t maxPicturePixels = kDefaultMaxPicturePixels;
    // What a model package may hold and take in memory when it is read.
    AssetPackageLimits packageLimits;
    // Temp files of interrupted writes at least this old are removed from the data directory at start.
    std::chrono::seconds leftoverTempFileAge{60};
    // Empty: the device's microphones; "none": none; or one device's name.
    std::string microphone;
    // Empty: the user's pictures directory. The folder that holds the gallery album.
    std::string galleryDirectory;
    VideoRecipe video;
    // The video link resolver program and its fixed arguments (the link is added as the last one);
    // empty: video-hosting links are not resolved; not set: the resolver that ships with the viewer.
    std::optional<std::vector<std::string>> videoLinkResolver;
    double videoLinkResolverTimeout = 30;  // seconds

    // Error lines of the backends that have no caller to report to (a damaged preference file, a
    // permission request that cannot be put to the user).
    std::function<void(std::string_view)> onError;
    // Informational lines about how the backends were set up (which video link resolver, no GL context).
    std::function<void(std::string_view)> onNotice;
};

}  // namespace sheetlens
