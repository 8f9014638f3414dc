#pragma once

// Camera frames for image tracking.
//
// - CameraSource gives frames one at a time: a webcam, a video file, a synthetic scene.
// - CameraService is the platform's camera: it holds the current source, chosen at run time from a
//   CameraSettings, and hands out one frame per engine frame. The tracking components pull that frame
//   during their per-frame step, so every component that asks in one engine frame sees the same frame
//   and no source is read twice in a frame, whatever order the components sit in.
//
// Everything runs on the main loop. Failures come back as results; nothing throws.
//
// Pose convention, shared with the tracker: camera space has +X right, +Y up and +Z forward (the view
// direction), the camera at the origin. A target's own space has its origin at the picture's centre,
// +X towards the picture's right edge, +Z towards its top edge and +Y out of its printed face; the
// picture's width along X is the target's scale (its physical width), its height scale * h / w. A pose
// maps target space into camera space and carries no scale of its own.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "platform/image.h"
#include "platform/result.h"

namespace sheetlens {

// Where a synthetic source put a target in a frame, for measuring the tracker against the truth.
struct KnownTargetPose {
    // The target's name (ImageTarget::name).
    std::string name;
    // Where the picture's outer corners land in the frame (top-left, top-right, bottom-right, bottom-left).
    // Both in OpenCV pixel coordinates (x right, y down, pixel centres on whole numbers), so a picture of
    // width w and height h spans -0.5 .. w - 0.5 and -0.5 .. h - 0.5.
    std::array<glm::vec2, 4> corners{};
    // The target's pose in camera space (see the convention above) for the source's own field of view
    // and the target's scale; meaningful only when the source knows both.
    glm::mat4 pose{1.0F};
};

struct CameraFrame {
    // RGBA8, rows top to bottom.
    Image image;
    // Counts up from 0 per source.
    std::int64_t index = 0;
    // Seconds since the source's first frame (the capture time, or index / frame rate for files and
    // synthetic sources); the tracker's pose filter steps by its differences.
    double time = 0.0;
    // Empty for real cameras and video files.
    std::vector<KnownTargetPose> known;
};

// A source of camera frames. Owned by whoever pumps it (the camera service or a benchmark).
class CameraSource {
  public:
    virtual ~CameraSource() = default;

    // The next frame; an error when the source has ended (end of a video file) or the device failed.
    virtual Result<CameraFrame> NextFrame() = 0;
};

enum class CameraSourceKind : std::uint8_t {
    None,       // no camera: no frames
    Webcam,     // a video device, /dev/video<device>
    File,       // a video file, one video frame per engine frame whatever its frame rate
    Synthetic,  // a generated scene, for machines without a camera
};

// Which source a CameraService opens.
struct CameraSettings {
    CameraSourceKind kind = CameraSourceKind::None;
    // Webcam: the device's number.
    int device = 0;
    // File: the video file.
    std::string file;
    // File and Synthetic: start again at the first frame instead of ending.
    bool loop = false;
    // Webcam: the size asked of the device (it may deliver another); Synthetic: the frame size.
    int width = 640;
    int height = 480;
    // Synthetic: the marker picture the scene holds in front of the camera (RGBA8), and its target name;
    // an empty picture: a generated pattern named "synthetic-marker".
    Image syntheticMarker;
    std::string syntheticMarkerName;
    // Synthetic: the camera's horizontal field of view, degrees.
    float horizontalFovDegrees = 60.0F;
};

// Opens the source `settings` name (never asked for CameraSourceKind::None); an error names what could
// not be opened.
using CameraSourceFactory = std::function<Result<std::unique_ptr<CameraSource>>(const CameraSettings&)>;

// The platform's camera. Owned by the Platform, and it owns its sources; the backends supply the
// factory (the desktop's opens devices and files, the sim's only what a test hands it).
class CameraService final {
  public:
    explicit CameraService(CameraSourceFactory factory);
    CameraService(const CameraService&) = delete;
    CameraService& operator=(const CameraService&) = delete;

    // Replaces the current source by the one `settings` name; CameraSourceKind::None just closes. On an
    // error the camera is left closed and the error says why.
    Status Open(const CameraSettings& settings);
    // Replaces the current source by `source` (a benchmark's or a test's); null closes.
    void Use(std::unique_ptr<CameraSource> source);
    void Close();

    // The frame of engine frame `frameCount`: the first call with a new count takes the source's next
    // frame, later calls with the same count return that one again. Null while closed, once the source
    // has ended or failed, and in a frame whose take failed. The frame stays valid until the next
    // call with another count, or until the source is replaced.
    const CameraFrame* Frame(std::int64_t frameCount);

    bool IsOpen() const { return m_source != nullptr; }
    // True once the open source has ended (a video file's last frame) or failed; why is in EndReason.
    bool Ended() const { return m_ended; }
    const std::string& EndReason() const { return m_endReason; }
    // Frames handed out since the last Open or Use.
    std::int64_t FramesDelivered() const { return m_delivered; }

  private:
    Status Reopen();
    void Reset(std::unique_ptr<CameraSource> source);

    CameraSourceFactory m_factory;
    CameraSettings m_settings;
    std::unique_ptr<CameraSource> m_source;
    bool m_ended = false;
    std::string m_endReason;
    std::int64_t m_delivered = 0;
    std::int64_t m_frameCount = -1;
    bool m_hasFrame = false;
    CameraFrame m_frame;
    // A looped source starts again at index 0 and time 0; these keep the handed-out frames counting on.
    std::int64_t m_indexOffset = 0;
    double m_timeOffset = 0.0;
    double m_lastTime = 0.0;
    double m_lastStep = 0.0;
};

}  // namespace sheetlens
