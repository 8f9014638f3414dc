/*
 * Generates a fixed number of numbered, plainly coloured frames and then answers each further pull
 * with an error; opening a camera from settings is refused.
 */
#include "platform/sim/sim_camera_source.h"

#include <vector>

namespace sheetlens {

Result<CameraFrame> SimCameraSource::NextFrame() {
    const std::int64_t index = m_pulls++;
    if (index >= m_frames) {
        return Error{"end of sim camera"};
    }
    CameraFrame frame;
    frame.index = index;
    frame.time = static_cast<double>(index) / m_fps;
    frame.image = Image{m_width, m_height, PixelFormat::Rgba8,
                        std::vector<std::uint8_t>(static_cast<std::size_t>(m_width * m_height) * 4U, 0)};
    // Green and blue stay 0 and alpha is opaque. Red wraps, so frame 257 has red 1, just like
    // frame 1.
    for (std::size_t i = 0; i < frame.image.pixels.size(); i += 4) {
        frame.image.pixels[i] = static_cast<std::uint8_t>(index % 256);
        frame.image.pixels[i + 3] = 255;
    }
    return frame;
}

Result<std::unique_ptr<CameraSource>> OpenSimCameraSource(const CameraSettings& settings) {
    (void)settings;
    return Error{"the sim platform has no camera devices or files"};
}

}  // namespace sheetlens
