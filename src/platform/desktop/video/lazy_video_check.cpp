/*
 * Puts the signature check in front of the video module's own check and keeps either that check or
 * the reason it could not be had.
 */
#include "platform/desktop/video/lazy_video_check.h"

#include "platform/desktop/modules/backend_module.h"
#include "platform/desktop/video/video_module.h"

namespace sheetlens {

Status LazyVideoCheck::Check(const std::string& path) {
    if (Status container = m_signature.Check(path); !container) {
        return container;
    }
    // Loading is tried once; after a failure later files get the kept m_loadError without another
    // attempt.
    if (!m_tried) {
        m_tried = true;
        Result<void*> entry = LoadBackendEntry(kVideoModule, kVideoCheckEntry);
        if (entry) {
            m_real.reset(reinterpret_cast<CreateVideoCheckEntry>(*entry)(&m_settings));
        }
        if (!m_real) {
            m_loadError = entry ? std::string("the video module made no check") : entry.error();
        }
    }
    if (!m_real) {
        return Error{m_loadError};
    }
    return m_real->Check(path);
}

}  // namespace sheetlens
