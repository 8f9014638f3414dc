/*
 * Pulls pictures out of an OpenCV capture and hands them on as packed RGBA8 with an index and a
 * time in seconds. Two factories open a device number or a file and report failure as an error
 * value, so an object exists only around an opened capture. NextFrame then reads, converts, stamps
 * and copies one picture per call, advancing the frame index and fixing the time origin as it
 * goes. Exceptions from OpenCV are caught in the factories and in NextFrame and become errors that
 * name the device or file.
 */
#include "platform/desktop/camera/video_capture_camera_source.h"

#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace sheetlens {
namespace {

// When a backend reports neither timestamps nor a frame rate.
constexpr double kFallbackFps = 30.0;

}  // namespace

struct VideoCaptureCameraSource::Capture {
    cv::VideoCapture capture;
};

VideoCaptureCameraSource::VideoCaptureCameraSource(std::unique_ptr<Capture> capture, Kind kind,
                                                   std::string description)
    : m_capture(std::move(capture)), m_kind(kind), m_description(std::move(description)) {}

// Defaulted here, where Capture is complete, because unique_ptr needs the full type to delete it.
VideoCaptureCameraSource::~VideoCaptureCameraSource() = default;

Result<std::unique_ptr<VideoCaptureCameraSource>> VideoCaptureCameraSource::OpenWebcam(int device, int width,
                                                                                       int height) {
    const std::string description = fmt::format("camera {}", device);
    if (device < 0) {
        return Error{fmt::format("cannot open {}: no such device", description)};
    }
    try {
        auto capture = std::make_unique<Capture>();
        if (!capture->capture.open(device, cv::CAP_V4L2)) {
            return Error{fmt::format("cannot open {}", description)};
        }
        // The results are not checked because NextFrame takes the size from each decoded picture,
        // not from these requests.
        capture->capture.set(cv::CAP_PROP_FRAME_WIDTH, width);
        capture->capture.set(cv::CAP_PROP_FRAME_HEIGHT, height);
        return std::unique_ptr<VideoCaptureCameraSource>(
            new VideoCaptureCameraSource(std::move(capture), Kind::Webcam, description));
    } catch (const std::exception& failure) {
        return Error{fmt::format("cannot open {}: {}", description, failure.what())};
    }
}

Result<std::unique_ptr<VideoCaptureCameraSource>> VideoCaptureCameraSource::OpenFile(
    const std::filesystem::path& path) {
    const std::string description = path.string();
    std::error_code failed;
    // The error_code overload does not throw, which matters outside the try block; a path that
    // cannot be queried counts as missing, and so does a directory.
    if (!std::filesystem::is_regular_file(path, failed)) {
        return Error{fmt::format("cannot open video {}: no such file", description)};
    }
    try {
        auto capture = std::make_unique<Capture>();
        // FFmpeg by name: left to choose, OpenCV reads a name with a "%d" in it as a numbered picture series.
        if (!capture->capture.open(description, cv::CAP_FFMPEG)) {
            return Error{fmt::format("cannot open video {}", description)};
        }
        return std::unique_ptr<VideoCaptureCameraSource>(
            new VideoCaptureCameraSource(std::move(capture), Kind::VideoFile, description));
    } catch (const std::exception& failure) {
        return Error{fmt::format("cannot open video {}: {}", description, failure.what())};
    }
}

Result<CameraFrame> VideoCaptureCameraSource::NextFrame() {
    try {
        cv::Mat decoded;
        if (!m_capture->capture.read(decoded) || decoded.empty()) {
            if (m_kind == Kind::VideoFile) {
                return Error{fmt::format("end of video {}", m_description)};
            }
            return Error{fmt::format("{} delivered no frame", m_description)};
        }
        cv::Mat rgba;
        switch (decoded.channels()) {
            case 1:
                cv::cvtColor(decoded, rgba, cv::COLOR_GRAY2RGBA);
                break;
            case 4:
                cv::cvtColor(decoded, rgba, cv::COLOR_BGRA2RGBA);
                break;
            default:
                cv::cvtColor(decoded, rgba, cv::COLOR_BGR2RGBA);
                break;
        }
        CameraFrame frame;
        frame.index = m_index++;
        const double milliseconds = m_capture->capture.get(cv::CAP_PROP_POS_MSEC);
        // A negative value means no origin yet, so a negative timestamp leaves the next frame to
        // try again.
        if (m_firstMilliseconds < 0.0) {
            m_firstMilliseconds = milliseconds;
        }
        // A timestamp counts once it has moved past the origin, or on frame 0. With an origin of
        // 40, a stamp of 73 gives 0.033 s. A backend stuck at 0 falls through, so frame 3 at 25
        // fps gets 3 / 25 = 0.12 s.
        if (milliseconds > m_firstMilliseconds || (frame.index == 0 && milliseconds >= 0.0)) {
            frame.time = (milliseconds - m_firstMilliseconds) / 1000.0;
        } else {
            const double fps = m_capture->capture.get(cv::CAP_PROP_FPS);
            frame.time = static_cast<double>(frame.index) / (fps > 0.0 && fps < 1000.0 ? fps : kFallbackFps);
        }
        frame.image = Image{rgba.cols, rgba.rows, PixelFormat::Rgba8, {}};
        // cvtColor allocated rgba afresh, so its rows are continuous and this range is exactly
        // cols * rows * 4 bytes.
        frame.image.pixels.assign(rgba.datastart, rgba.dataend);
        return frame;
    } catch (const std::exception& failure) {
        return Error{fmt::format("cannot read {}: {}", m_description, failure.what())};
    }
}

}  // namespace sheetlens
