/*
 * Captures webcam frames through Video4Linux2 with buffers shared between driver and process. Open
 * negotiates a format, then maps and queues the buffers before it starts the stream. NextFrame
 * calls TakeFrame, which waits for a filled buffer, converts it to an image and queues the buffer
 * again. The Device struct holds the state they share, and its destructor cleans up after a failed
 * Open as well as after normal use.
 */
#include "platform/desktop/camera/v4l2_camera_source.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/desktop/camera/frame_decoding.h"

namespace sheetlens {
namespace {

constexpr unsigned kBufferCount = 4;
// Bounds one wait for a frame. A wait that times out is not repeated by NextFrame, which retries
// damaged frames only.
constexpr int kFrameWaitMilliseconds = 2000;

// Repeats a request that a signal interrupted; any other failure comes back as -1 with errno
// intact for the caller's message.
int Control(int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

struct MappedBuffer {
    // MAP_FAILED, not null, marks an entry without a mapping, matching what mmap returns on
    // failure.
    void* start = MAP_FAILED;
    std::size_t length = 0;
};

}  // namespace

struct V4l2CameraSource::Device {
    std::string description;
    int fd = -1;
    std::vector<MappedBuffer> buffers;
    bool streaming = false;
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::optional<MjpegDecoder> mjpeg;
    // Counts delivered frames only, so skipped damaged ones leave no gap.
    std::int64_t index = 0;
    // Negative until the first good frame, whose capture time becomes time zero.
    double firstTime = -1.0;
    // Tells NextFrame that the last failure concerned just one picture and that another try makes
    // sense.
    bool lastWasDamaged = false;

    // The order matters: streaming stops before the buffers are unmapped, and the descriptor is
    // closed last because stopping needs it. Each step checks its own state, so a device that was
    // only partly opened is handled too.
    ~Device() {
        if (streaming) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Control(fd, VIDIOC_STREAMOFF, &type);
        }
        for (const MappedBuffer& buffer : buffers) {
            if (buffer.start != MAP_FAILED) {
                munmap(buffer.start, buffer.length);
            }
        }
        if (fd >= 0) {
            close(fd);
        }
    }

    Error Failure(const std::string& why) const {
        return Error{fmt::format("cannot open {}: {}", description, why)};
    }

    bool Offers(std::uint32_t pixelFormat) const {
        v4l2_fmtdesc entry{};
        entry.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The driver lists its formats by index, and the request fails past the last one, which
        // ends the loop.
        for (entry.index = 0; Control(fd, VIDIOC_ENUM_FMT, &entry) == 0; ++entry.index) {
            if (entry.pixelformat == pixelFormat) {
                return true;
            }
        }
        return false;
    }
};

V4l2CameraSource::V4l2CameraSource(std::unique_ptr<Device> device) : m_device(std::move(device)) {}

V4l2CameraSource::~V4l2CameraSource() = default;

Result<std::unique_ptr<V4l2CameraSource>> V4l2CameraSource::Open(int device, int width, int height) {
    auto d = std::make_unique<Device>();
    d->description = fmt::format("camera {}", device);
    if (device < 0) {
        return d->Failure("no such device");
    }
    const std::string path = fmt::format("/dev/video{}", device);
    // Non-blocking, so taking a buffer never hangs; TakeFrame does its waiting in poll, which has
    // a time limit.
    d->fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (d->fd < 0) {
        return d->Failure(errno == ENOENT ? fmt::format("no such device ({})", path)
                                          : fmt::format("{}: {}", path, std::strerror(errno)));
    }
    v4l2_capability capability{};
    if (Control(d->fd, VIDIOC_QUERYCAP, &capability) != 0) {
        return d->Failure(fmt::format("{} is not a video device", path));
    }
    // One device can have several nodes. When device_caps is filled in, it describes this node,
    // whereas capabilities covers the device as a whole.
    const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                   ? capability.device_caps
                                   : capability.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) {
        return d->Failure(fmt::format("{} does not stream video", path));
    }

    std::uint32_t wanted = 0;
    // YUYV is preferred because it is converted directly, without a decoder.
    if (d->Offers(V4L2_PIX_FMT_YUYV)) {
        wanted = V4L2_PIX_FMT_YUYV;
    } else if (d->Offers(V4L2_PIX_FMT_MJPEG)) {
        wanted = V4L2_PIX_FMT_MJPEG;
    } else {
        return d->Failure(fmt::format("{} offers neither YUYV nor Motion-JPEG", path));
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The size is only a request, raised to at least 1 so that a zero or negative setting does not
    // wrap to a huge unsigned value.
    format.fmt.pix.width = static_cast<std::uint32_t>(std::max(1, width));
    format.fmt.pix.height = static_cast<std::uint32_t>(std::max(1, height));
    format.fmt.pix.pixelformat = wanted;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (Control(d->fd, VIDIOC_S_FMT, &format) != 0) {
        return d->Failure(fmt::format("{} refused the picture format: {}", path, std::strerror(errno)));
    }
    // The driver writes what it actually chose into the same struct, so a request for 640x480 may
    // come back as another size. Everything later must use these values, and the pixel format is
    // checked again below because it may differ as well.
    d->format = format.fmt.pix.pixelformat;
    d->width = static_cast<int>(format.fmt.pix.width);
    d->height = static_cast<int>(format.fmt.pix.height);
    // Without a reported row length, rows are taken as packed at two bytes per pixel: 1280 bytes
    // for a width of 640. Only the YUYV path uses the stride.
    d->stride = format.fmt.pix.bytesperline != 0 ? format.fmt.pix.bytesperline
                                                 : static_cast<std::size_t>(d->width) * 2U;
    if (d->format == V4L2_PIX_FMT_MJPEG) {
        Result<MjpegDecoder> decoder = MjpegDecoder::Create();
        if (!decoder) {
            return d->Failure(decoder.error());
        }
        d->mjpeg.emplace(std::move(decoder).value());
    } else if (d->format != V4L2_PIX_FMT_YUYV) {
        return d->Failure(fmt::format("{} delivers neither YUYV nor Motion-JPEG", path));
    }

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver may grant a different number of buffers than asked for and stores it in count,
    // which the loop below follows.
    if (Control(d->fd, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
        return d->Failure(fmt::format("{} gave no capture buffers", path));
    }
    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (Control(d->fd, VIDIOC_QUERYBUF, &buffer) != 0) {
            return d->Failure(fmt::format("{} gave no capture buffers", path));
        }
        MappedBuffer mapped;
        mapped.length = buffer.length;
        mapped.start =
            mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, d->fd, buffer.m.offset);
        if (mapped.start == MAP_FAILED) {
            return d->Failure(fmt::format("cannot map the capture buffers of {}", path));
        }
        // Stored before queueing, so the destructor unmaps it if that fails. Going in index order
        // makes the position in the vector equal the driver's buffer index, on which TakeFrame
        // relies.
        d->buffers.push_back(mapped);
        if (Control(d->fd, VIDIOC_QBUF, &buffer) != 0) {
            return d->Failure(fmt::format("cannot queue the capture buffers of {}", path));
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Control(d->fd, VIDIOC_STREAMON, &type) != 0) {
        return d->Failure(fmt::format("{} does not start streaming: {}", path, std::strerror(errno)));
    }
    // Set only once the stream runs, so the destructor does not stop one that never started.
    d->streaming = true;
    return std::unique_ptr<V4l2CameraSource>(new V4l2CameraSource(std::move(d)));
}

Result<CameraFrame> V4l2CameraSource::NextFrame() {
    // Webcams send the odd damaged Motion-JPEG frame (often the first): those are skipped, a few at most.
    constexpr int kAttempts = 4;
    Result<CameraFrame> frame = TakeFrame();
    // The first take counts as an attempt, so at most three more follow. Timeouts and device
    // errors leave the flag false and are returned at once.
    for (int attempt = 1; attempt < kAttempts && !frame && m_device->lastWasDamaged; ++attempt) {
        frame = TakeFrame();
    }
    return frame;
}

Result<CameraFrame> V4l2CameraSource::TakeFrame() {
    Device& d = *m_device;
    d.lastWasDamaged = false;
    pollfd waiting{d.fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&waiting, 1, kFrameWaitMilliseconds);
    } while (ready == -1 && errno == EINTR);
    // Zero means the wait timed out, and -1 that poll itself failed.
    if (ready <= 0 || (waiting.revents & (POLLERR | POLLHUP)) != 0) {
        return Error{fmt::format("{} delivered no frame", d.description)};
    }
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (Control(d.fd, VIDIOC_DQBUF, &buffer) != 0 || buffer.index >= d.buffers.size()) {
        return Error{fmt::format("{} delivered no frame", d.description)};
    }
    const MappedBuffer& mapped = d.buffers[buffer.index];
    // Compressed frames fill only part of the buffer, so the used size counts, capped at the
    // mapped length to keep reads inside the mapping.
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(mapped.start),
                                              std::min<std::size_t>(buffer.bytesused, mapped.length));
    // Both converters write into a new image, so nothing refers to the mapped memory once the
    // buffer is queued again.
    Result<Image> image = d.mjpeg ? d.mjpeg->Decode(bytes) : YuyvToRgba(bytes, d.width, d.height, d.stride);
    const double captured =
        static_cast<double>(buffer.timestamp.tv_sec) + static_cast<double>(buffer.timestamp.tv_usec) / 1e6;
    // Handed back before any error return, so the device keeps all its buffers.
    const bool requeued = Control(d.fd, VIDIOC_QBUF, &buffer) == 0;
    if (!image) {
        // Another try is worthwhile only if the buffer went back to the driver; otherwise the
        // error is final for this call.
        d.lastWasDamaged = requeued;
        return Error{fmt::format("{}: {}", d.description, image.error())};
    }
    if (!requeued) {
        return Error{fmt::format("{} stopped streaming", d.description)};
    }
    // Times are relative to the first good frame: captures at 100.25 and 100.50 seconds give 0 and
    // 0.25.
    if (d.firstTime < 0.0) {
        d.firstTime = captured;
    }
    CameraFrame frame;
    frame.index = d.index++;
    frame.time = captured - d.firstTime;
    frame.image = std::move(image).value();
    return frame;
}

}  // namespace sheetlens
