/*
 * Puts off loading the SDL backend until Devices or StartCapture needs it, then forwards to it.
 * Both go through Backend, which makes one attempt and keeps either the service or the error text.
 */
#include "platform/desktop/microphone/lazy_microphone.h"

#include "platform/desktop/microphone/microphone_module.h"
#include "platform/desktop/microphone/sdl_microphone.h"
#include "platform/desktop/modules/backend_module.h"

namespace sheetlens {

Microphone* LazyMicrophone::Backend() const {
    if (!m_tried && m_choice != SdlMicrophone::kNone) {
        // Set before the attempt, so a failed load is remembered rather than repeated on each
        // call.
        m_tried = true;
        Result<void*> entry = LoadBackendEntry(kMicrophoneModule, kMicrophoneModuleEntry);
        if (entry) {
            m_backend.reset(reinterpret_cast<CreateMicrophoneService>(*entry)(m_choice.c_str()));
        } else {
            m_loadError = entry.error();
        }
    }
    return m_backend.get();
}

std::vector<std::string> LazyMicrophone::Devices() const {
    Microphone* backend = Backend();
    return backend != nullptr ? backend->Devices() : std::vector<std::string>{};
}

Status LazyMicrophone::StartCapture(std::string_view device, int sampleRate, int channelCount,
                                    SampleHandler onSamples) {
    if (Microphone* backend = Backend()) {
        return backend->StartCapture(device, sampleRate, channelCount, std::move(onSamples));
    }
    // The load error is empty for the choice "none", so the device is named instead.
    return Error{m_loadError.empty() ? "no such microphone: " + std::string(device) : m_loadError};
}

void LazyMicrophone::StopCapture() {
    // Tests the member, not Backend(), so that stopping does not load the module.
    if (m_backend) {
        m_backend->StopCapture();
    }
}

}  // namespace sheetlens
