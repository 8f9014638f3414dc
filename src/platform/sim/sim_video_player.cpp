/*
 * Imitates a video player as a small state machine driven by Update. Load picks the scripted
 * behaviour and resets the state of the previous video, Update counts calls until the video is
 * prepared or fails, and SwapFrame hands over the frame that Update made. Playing is a separate
 * flag that Load leaves alone, so Play may come before or after it.
 */
#include "platform/sim/sim_video_player.h"

#include <cstddef>

namespace sheetlens {

void SimVideoPlayer::Load(std::string_view fileUrl) {
    m_calls.push_back("Load " + std::string(fileUrl));
    m_url = std::string(fileUrl);
    m_prepared = false;
    m_framesSinceLoad = 0;
    m_frame.reset();
    m_frameIsNew = false;
    m_error.clear();
    // Fixed at load time: a later SetPackedAlpha takes effect with the next Load.
    m_loadedPackedAlpha = m_packedAlpha;
    auto found = m_script.find(fileUrl);
    if (found == m_script.end()) {
        m_unexpected.Record("Load of an unscripted video: " + m_url);
        m_video = SimVideo::Unopenable();
    } else {
        m_video = found->second;
    }
    m_loaded = true;
}

void SimVideoPlayer::Play() {
    m_calls.emplace_back("Play");
    m_playing = true;
}

void SimVideoPlayer::Stop() {
    m_calls.emplace_back("Stop");
    m_playing = false;
}

void SimVideoPlayer::Unload() {
    m_calls.emplace_back("Unload");
    m_url.clear();
    m_loaded = false;
    m_prepared = false;
    m_playing = false;
    m_frame.reset();
    m_frameIsNew = false;
    m_error.clear();
}

bool SimVideoPlayer::SwapFrame(Image& frame) {
    if (!m_frameIsNew || !m_frame) {
        return false;
    }
    // The caller's old image ends up in m_frame, which stays set, so Update makes no further frame
    // until the next Load.
    std::swap(frame, *m_frame);
    m_frameIsNew = false;
    ++m_framesTaken;
    return true;
}

void SimVideoPlayer::Update(double /*timeSeconds*/) {
    if (!m_loaded) {
        return;
    }
    if (!m_video.opens) {
        // The error text doubles as the mark that the failure was reported, so the handler runs
        // once per Load.
        if (m_error.empty() && ++m_framesSinceLoad >= m_video.framesUntilPrepared) {
            m_error = "cannot open " + m_url;
            if (m_onError) {
                m_onError(m_error);
            }
        }
        return;
    }
    if (!m_prepared && ++m_framesSinceLoad >= m_video.framesUntilPrepared) {
        m_prepared = true;
        // Runs before the playing check below, so a handler that calls Play gets its frame in this
        // same Update.
        if (m_onFrameSize) {
            m_onFrameSize();
        }
    }
    if (m_prepared && m_playing && !m_frame) {
        Image frame{m_video.width, m_video.height, PixelFormat::Rgba8, {}};
        // Four channels per pixel: a 4 by 2 video needs 32 elements.
        frame.pixels.resize(static_cast<std::size_t>(m_video.width) *
                            static_cast<std::size_t>(m_video.height) * 4);
        m_frame = std::move(frame);
        m_frameIsNew = true;
        ++m_frameNumber;
    }
}

}  // namespace sheetlens
