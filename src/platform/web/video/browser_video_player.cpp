/*
 * Plays one local file at a time through an element on the JavaScript side, known here by a
 * positive id, with 0 for none. Load opens the file, then Update polls until the element is
 * prepared or has failed; before that, Play only records the wish and SwapFrame returns false.
 * Errors from opening and from polling both go through Fail, which Update calls, so the error
 * handler runs from there alone. Pixel buffers are kept between frames and swapped with the
 * caller's.
 */
#include "platform/web/video/browser_video_player.h"

#include <fmt/format.h>

#include <utility>

#include "platform/storage_layout.h"
#include "platform/web/common/js_heap.h"

extern "C" {
// 0 when the file cannot be read.
int sheetlens_video_load(const char* path, int loop, double volume);
void sheetlens_video_unload(int id);
void sheetlens_video_play(int id);
void sheetlens_video_stop(int id);
// 0 preparing, 1 prepared (size in `width` and `height`), 2 failed (`why` set).
int sheetlens_video_state(int id, int* width, int* height, char** why);
// Draws the current frame into `pixels` when the element shows one newer than the last drawn; 0 else.
int sheetlens_video_take_frame(int id, std::uint8_t* pixels, int width, int height);
}

namespace sheetlens {
namespace {

constexpr int kPrepared = 1;
constexpr int kFailed = 2;

}  // namespace

// `full` must hold width * height * 4 bytes. For a frame 8 wide and 2 high, rows are 32 bytes and
// the result is 4 by 2, also 32 bytes in all; pixel 1 of a row takes its colour from byte 4 on and
// its alpha from byte 21, the green of pixel 5. An odd width loses its last column.
void UnpackAlpha(const std::vector<std::uint8_t>& full, int width, int height, Image& out) {
    const int half = width / 2;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    out.format = PixelFormat::Rgba8;
    out.width = half;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(half) * 4 * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = full.data() + static_cast<std::size_t>(y) * rowBytes;
        std::uint8_t* target =
            out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(half) * 4;
        for (int x = 0; x < half; ++x) {
            const std::uint8_t* colour = row + static_cast<std::size_t>(x) * 4;
            const std::uint8_t* mask = row + static_cast<std::size_t>(x + half) * 4;
            target[0] = colour[0];
            target[1] = colour[1];
            target[2] = colour[2];
            // Grey levels: green carries most of the luma and survives chroma subsampling best.
            target[3] = mask[1];
            target += 4;
        }
    }
}

BrowserVideoPlayer::BrowserVideoPlayer(BrowserVideoSettings settings) : m_settings(settings) {}

BrowserVideoPlayer::~BrowserVideoPlayer() {
    Unload();
}

void BrowserVideoPlayer::Load(std::string_view fileUrl) {
    Unload();
    // Fixed for this video: a later SetPackedAlpha counts from the next Load, so the buffers in
    // use keep their meaning.
    m_loadedPacked = m_packedAlpha;
    m_playing = m_settings.autostart;
    const Result<std::string> path = FileUrlToPath(fileUrl);
    if (!path) {
        // Reported from the next Update, on the main loop, like any other failure to open.
        m_error = fmt::format("only local files are played, not \"{}\" ({})", fileUrl, path.error());
        m_failed = true;
        return;
    }
    // Clamped to 0 to 1: 1.5 becomes 1, -0.2 becomes 0, and a NaN fails both comparisons and
    // becomes 0 too.
    const float volume =
        m_settings.volume > 1.0F ? 1.0F : (m_settings.volume > 0.0F ? m_settings.volume : 0.0F);
    m_id = sheetlens_video_load(path->c_str(), m_settings.loop ? 1 : 0, volume);
    if (m_id <= 0) {
        m_id = 0;
        m_error = fmt::format("{}: cannot be read", *path);
        m_failed = true;
    }
}

void BrowserVideoPlayer::Play() {
    if (m_id == 0) {
        return;
    }
    // Before the element is prepared this is only remembered; Update starts it when the size is
    // known.
    m_playing = true;
    if (m_prepared) {
        sheetlens_video_play(m_id);
    }
}

void BrowserVideoPlayer::Stop() {
    // Cleared even without an element ready, so that a start still pending from Play or autostart
    // is called off.
    m_playing = false;
    if (m_id != 0) {
        sheetlens_video_stop(m_id);
    }
}

// Returns to the state before any Load and may be called repeatedly. The settings, the handlers
// and the packed-alpha choice stay.
void BrowserVideoPlayer::Unload() {
    if (m_id != 0) {
        sheetlens_video_unload(m_id);
    }
    m_id = 0;
    m_width = 0;
    m_height = 0;
    m_prepared = false;
    m_playing = false;
    m_failed = false;
    m_error.clear();
    m_scratch.clear();
    m_spare.clear();
}

bool BrowserVideoPlayer::SwapFrame(Image& frame) {
    if (!m_prepared || m_id == 0 || !m_error.empty()) {
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4;
    // A packed frame needs a second buffer, as its halves are merged into the output; a plain
    // frame is drawn straight into the buffer handed over.
    std::vector<std::uint8_t>& drawn = m_loadedPacked ? m_scratch : m_spare;
    drawn.resize(bytes);
    if (sheetlens_video_take_frame(m_id, drawn.data(), m_width, m_height) == 0) {
        return false;
    }
    // The caller's old pixels come back as the next spare buffer, so showing a frame copies nothing more.
    Image taken;
    if (m_loadedPacked) {
        taken.pixels = std::move(m_spare);
        UnpackAlpha(m_scratch, m_width, m_height, taken);
    } else {
        taken.width = m_width;
        taken.height = m_height;
        taken.pixels = std::move(m_spare);
    }
    // The caller gets the new picture and `taken` is left with the old one, whose pixels become
    // the spare.
    std::swap(frame, taken);
    m_spare = std::move(taken.pixels);
    return true;
}

void BrowserVideoPlayer::Update(double /*timeSeconds*/) {
    if (m_failed) {
        Fail(m_error);
        return;
    }
    if (m_id == 0 || m_prepared) {
        return;
    }
    int width = 0;
    int height = 0;
    char* why = nullptr;
    const int state = sheetlens_video_state(m_id, &width, &height, &why);
    if (state == kFailed) {
        Fail(TakeJsString(why));
        return;
    }
    if (state != kPrepared) {
        return;
    }
    // Size and flag are set before the handler runs, so it can already read FrameWidth and
    // FrameHeight.
    m_prepared = true;
    m_width = width;
    m_height = height;
    if (m_playing) {
        sheetlens_video_play(m_id);
    }
    if (m_onFrameSize) {
        m_onFrameSize();
    }
}

void BrowserVideoPlayer::Fail(std::string error) {
    // Reported once per loaded video.
    m_failed = false;
    m_error = std::move(error);
    m_width = 0;
    m_height = 0;
    m_prepared = false;
    if (m_id != 0) {
        sheetlens_video_unload(m_id);
        m_id = 0;
    }
    if (m_onError) {
        m_onError(m_error);
    }
}

}  // namespace sheetlens
