#include "platform/web/camera/browser_camera_source.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <utility>

#include "platform/headless/synthetic_camera_source.h"
#include "platform/web/common/js_heap.h"

extern "C" {
int sheetlens_camera_open(int width, int height);
void sheetlens_camera_close(int id);
// 0 waiting for the browser, 1 live (size in `width` and `height`), 2 refused (`why` set).
int sheetlens_camera_state(int id, int* width, int* height, char** why);
// Draws the current video frame into `pixels` (width * height * 4 bytes); 0 when none could be drawn.
int sheetlens_camera_copy(int id, std::uint8_t* pixels, int width, int height);
}

namespace sheetlens {
namespace {

constexpr int kLive = 1;
constexpr int kRefused = 2;

}  // namespace

Result<std::unique_ptr<CameraSource>> BrowserCameraSource::Open(const CameraSettings& settings) {
    // Limits the request to 16 to 4096 a side, so a width of 0 asks for 16 and 10000 asks for
    // 4096. This size also serves for the black frames until the browser reports its own.
    const int width = std::clamp(settings.width, 16, 4096);
    const int height = std::clamp(settings.height, 16, 4096);
    const int id = sheetlens_camera_open(width, height);
    if (id <= 0) {
        return Error{"cannot open the camera: this browser has no camera access (a secure page is needed)"};
    }
    return std::unique_ptr<CameraSource>(new BrowserCameraSource(id, width, height));
}

BrowserCameraSource::BrowserCameraSource(int id, int width, int height)
    : m_id(id), m_width(width), m_height(height) {}

BrowserCameraSource::~BrowserCameraSource() {
    sheetlens_camera_close(m_id);
}

Result<CameraFrame> BrowserCameraSource::NextFrame() {
    int width = 0;
    int height = 0;
    char* why = nullptr;
    const int state = sheetlens_camera_state(m_id, &width, &height, &why);
    if (state == kRefused) {
        // A refusal surfaces here and not in Open, and it returns before the frame index and clock
        // are touched.
        return Error{"cannot open the camera: " + TakeJsString(why)};
    }
    CameraFrame frame;
    if (state == kLive && width > 0 && height > 0) {
        // The browser's size: the nearest it has to the one asked, and it turns with a phone.
        m_width = width;
        m_height = height;
    }
    frame.image.width = m_width;
    frame.image.height = m_height;
    frame.image.pixels.resize(static_cast<std::size_t>(m_width) * m_height * 4);
    // The copy is tried only when live, into a buffer already resized to width * height * 4 bytes;
    // a failed copy gives a black frame, not an error.
    if (state != kLive || sheetlens_camera_copy(m_id, frame.image.pixels.data(), m_width, m_height) == 0) {
        // Black until the stream runs.
        std::fill(frame.image.pixels.begin(), frame.image.pixels.end(), std::uint8_t{0});
        // The fill cleared alpha too; setting every fourth byte from 3 on (3, 7, 11 and so on)
        // makes the black opaque.
        for (std::size_t alpha = 3; alpha < frame.image.pixels.size(); alpha += 4) {
            frame.image.pixels[alpha] = 255;
        }
    }
    const double now = emscripten_get_now() / 1000.0;
    // A negative m_firstTime means no frame has been delivered yet. The first one, black or not,
    // sets the zero point, so its time is 0 and later times are seconds since then.
    if (m_firstTime < 0) {
        m_firstTime = now;
    }
    frame.index = m_index++;
    frame.time = now - m_firstTime;
    return frame;
}

Result<std::unique_ptr<CameraSource>> OpenWebCameraSource(const CameraSettings& settings) {
    switch (settings.kind) {
        case CameraSourceKind::Webcam:
            return BrowserCameraSource::Open(settings);
        case CameraSourceKind::Synthetic:
            return OpenSyntheticScene(settings);
        case CameraSourceKind::File:
            return Error{"the web build plays no camera files"};
        case CameraSourceKind::None:
            break;
    }
    return Error{"no camera source chosen"};
}

}  // namespace sheetlens
