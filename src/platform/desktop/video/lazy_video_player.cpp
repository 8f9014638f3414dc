/*
 * Stands in front of the real player, which is made at the first Load. Handlers and the
 * packed-alpha choice given earlier are kept here and handed over then; afterwards calls are
 * passed on. If the player cannot be made, each Load sets a pending error that the next Update
 * delivers.
 */
#include "platform/desktop/video/lazy_video_player.h"

#include <utility>

#include "platform/desktop/modules/backend_module.h"
#include "platform/desktop/video/video_module.h"

namespace sheetlens {

// Tries once per object, so later calls return the first outcome. A module that loads but makes no
// player counts as a failure too.
bool LazyVideoPlayer::Materialise() {
    if (!m_tried) {
        m_tried = true;
        Result<void*> entry = LoadBackendEntry(kVideoModule, kVideoModuleEntry);
        if (entry) {
            m_real.reset(reinterpret_cast<CreateVideoPlayerEntry>(*entry)(&m_settings, m_audio));
        }
        if (!m_real) {
            m_error = entry ? std::string("the video module made no player") : entry.error();
        } else {
            m_real->SetPackedAlpha(m_packedAlpha);
            m_real->SetFrameSizeHandler(m_onFrameSize);
            m_real->SetErrorHandler(m_onError);
        }
    }
    return m_real != nullptr;
}

void LazyVideoPlayer::SetPackedAlpha(bool packed) {
    m_packedAlpha = packed;
    if (m_real) {
        m_real->SetPackedAlpha(packed);
    }
}

void LazyVideoPlayer::Load(std::string_view fileUrl) {
    if (Materialise()) {
        m_real->Load(fileUrl);
    } else {
        m_errorPending = true;
    }
}

void LazyVideoPlayer::Play() {
    if (m_real) {
        m_real->Play();
    }
}

void LazyVideoPlayer::Stop() {
    if (m_real) {
        m_real->Stop();
    }
}

void LazyVideoPlayer::Unload() {
    // An error not yet delivered belongs to the video being unloaded, so it is dropped.
    m_errorPending = false;
    if (m_real) {
        m_real->Unload();
    }
}

void LazyVideoPlayer::SetFrameSizeHandler(FrameSizeHandler handler) {
    // Copied here before the move below, so the kept handler stays usable when the player is made
    // later.
    m_onFrameSize = handler;
    if (m_real) {
        m_real->SetFrameSizeHandler(std::move(handler));
    }
}

void LazyVideoPlayer::SetErrorHandler(ErrorHandler handler) {
    m_onError = handler;
    if (m_real) {
        m_real->SetErrorHandler(std::move(handler));
    }
}

void LazyVideoPlayer::Update(double timeSeconds) {
    if (m_real) {
        m_real->Update(timeSeconds);
        return;
    }
    if (m_errorPending) {
        // Cleared before the handler runs, because the handler may call Load and set it again.
        m_errorPending = false;
        if (m_onError) {
            m_onError(m_error);
        }
    }
}

}  // namespace sheetlens
