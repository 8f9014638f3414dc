/*
 * Lists the browser's microphones and starts or stops a capture by device name. No samples pass
 * through here; the class keeps only the name filter and whether a capture is running, and a
 * refusal by the browser is fetched later with TakeFailure.
 */
#include "platform/web/capture/browser_microphone.h"

#include "platform/web/common/js_heap.h"

extern "C" {
void sheetlens_microphone_watch();
char* sheetlens_microphone_devices();
int sheetlens_microphone_start(const char* name);
void sheetlens_microphone_stop();
char* sheetlens_microphone_take_failure();
}

namespace sheetlens {

std::vector<std::string> SplitDeviceNames(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty()) {
            names.emplace_back(line);
        }
        // The last line has no newline after it. Going on would compute npos + 1, which wraps to
        // 0, and the loop would never end.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return names;
}

void BrowserMicrophone::Watch() {
    sheetlens_microphone_watch();
}

std::vector<std::string> BrowserMicrophone::Devices() const {
    std::vector<std::string> names = SplitDeviceNames(TakeJsString(sheetlens_microphone_devices()));
    if (!m_only.empty()) {
        // Devices sharing the wanted name all stay; if none has it, the list is empty.
        std::erase_if(names, [this](const std::string& name) { return name != m_only; });
    }
    return names;
}

Status BrowserMicrophone::StartCapture(std::string_view device, int /*sampleRate*/, int /*channelCount*/,
                                       SampleHandler /*onSamples*/) {
    if (m_capturing) {
        return Error{"a capture is running"};
    }
    const std::string name(device);
    if (sheetlens_microphone_start(name.c_str()) == 0) {
        return Error{"no microphone named \"" + name + "\""};
    }
    // Set only after a successful start, so a failed one can be retried without StopCapture.
    m_capturing = true;
    return Status::Ok();
}

void BrowserMicrophone::StopCapture() {
    if (m_capturing) {
        m_capturing = false;
        sheetlens_microphone_stop();
    }
}

std::string BrowserMicrophone::TakeFailure() {
    return TakeJsString(sheetlens_microphone_take_failure());
}

}  // namespace sheetlens
