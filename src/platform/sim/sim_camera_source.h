#pragma once

// A camera source of plain frames for tests of whoever pulls frames: frame n has index n, time
// n / framesPerSecond and every pixel's red channel n % 256, so a test can tell which frame arrived.

#include <cstdint>
#include <memory>

#include "platform/camera.h"

namespace sheetlens {

class SimCameraSource final : public CameraSource {
  public:
    SimCameraSource(std::int64_t frames, int width = 4, int height = 4, double framesPerSecond = 30.0)
        : m_frames(frames), m_width(width), m_height(height), m_fps(framesPerSecond) {}

    // "end of sim camera" after the last frame.
    Result<CameraFrame> NextFrame() override;

    // Calls of NextFrame, also those past the end.
    std::int64_t pulls() const { return m_pulls; }

  private:
    std::int64_t m_frames;
    int m_width;
    int m_height;
    double m_fps;
    std::int64_t m_pulls = 0;
};

// The sim platform's camera factory: the sim has no devices or files, so every kind but None is
// refused; tests hand their sources to CameraService::Use.
Result<std::unique_ptr<CameraSource>> OpenSimCameraSource(const CameraSettings& settings);

}  // namespace sheetlens
