#pragma once

// The bundle of platform services an Engine owns. The app fills it with desktop backends, tests with
// sim doubles; components reach the services through their engine, never through globals.

#include <memory>

#include "platform/asset_packages.h"
#include "platform/audio.h"
#include "platform/camera.h"
#include "platform/capture.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/downloads.h"
#include "platform/files.h"
#include "platform/gestures.h"
#include "platform/locale.h"
#include "platform/network.h"
#include "platform/picture_codec.h"
#include "platform/preferences.h"
#include "platform/renderer.h"
#include "platform/tracking.h"
#include "platform/video.h"
#include "platform/video_file_check.h"

namespace sheetlens {

struct Platform {
    std::unique_ptr<FileSystem> files;
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<DownloadService> downloads;
    std::unique_ptr<Network> network;
    std::unique_ptr<PictureCodec> codec;
    std::unique_ptr<Locale> locale;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<Device> device;
    std::unique_ptr<UrlOpener> urlOpener;
    // The frames the trackers look at; pulled by the tracking components.
    std::unique_ptr<CameraService> camera;
    // The tracking engine and its tracker come before cloud recognition, which refers to both.
    std::unique_ptr<ImageTrackingEngine> tracking;
    std::unique_ptr<ImageTracker> tracker;
    std::unique_ptr<CloudRecognition> cloudRecognition;
    // Audio before the video player, whose sound plays through it.
    std::unique_ptr<Audio> audio;
    std::unique_ptr<VideoPlayer> videoPlayer;
    // Asked before a downloaded video is cached; none: every download counts as a video.
    std::unique_ptr<VideoFileCheck> videoCheck;
    std::unique_ptr<VideoLinkResolver> videoLinkResolver;
    std::unique_ptr<AssetPackageCache> assetPackages;
    std::unique_ptr<Gestures> gestures;
    std::unique_ptr<GallerySaver> gallery;
    std::unique_ptr<ShareSheet> shareSheet;
    std::unique_ptr<RecordingService> recording;
    std::unique_ptr<Microphone> microphone;
    std::unique_ptr<Renderer> renderer;
};

}  // namespace sheetlens
