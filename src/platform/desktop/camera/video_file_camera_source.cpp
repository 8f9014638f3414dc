/*
 * Adapts a VideoFileReader to the camera interface: Open passes on the reader's error or wraps the
 * opened reader, and NextFrame numbers each frame it takes, keeping the reader's time and moving
 * the pixels.
 */
#include "platform/desktop/camera/video_file_camera_source.h"

#include <utility>

#include <fmt/format.h>

namespace sheetlens {

VideoFileCameraSource::VideoFileCameraSource(VideoFileReader reader, std::string description)
    : m_reader(std::move(reader)), m_description(std::move(description)) {}

Result<std::unique_ptr<VideoFileCameraSource>> VideoFileCameraSource::Open(
    const std::filesystem::path& path) {
    Result<VideoFileReader> reader = VideoFileReader::Open(path);
    if (!reader) {
        return Error{reader.error()};
    }
    return std::unique_ptr<VideoFileCameraSource>(
        new VideoFileCameraSource(std::move(reader).value(), path.string()));
}

Result<CameraFrame> VideoFileCameraSource::NextFrame() {
    Result<std::optional<VideoFileFrame>> next = m_reader.Next();
    if (!next) {
        return Error{next.error()};
    }
    // An empty optional is the reader's normal end; it becomes an error here, and the index does
    // not advance.
    if (!next->has_value()) {
        return Error{fmt::format("end of video {}", m_description)};
    }
    CameraFrame frame;
    frame.index = m_index++;
    frame.time = (*next)->time;
    frame.image = std::move((*next)->image);
    return frame;
}

}  // namespace sheetlens
