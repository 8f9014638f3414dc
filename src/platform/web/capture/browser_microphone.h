#pragma once

// The browser's microphones (navigator.mediaDevices): their names, and a capture whose sound goes
// straight to the browser's recordings as an audio track (MediaRecorderService). The sample handler is
// never called: the page would have to copy every sample out of the audio graph for a recorder that
// takes the track itself.
//
// Names are the devices' labels, or "Microphone 1", "Microphone 2", ... while the page has no permission
// to read them. The list fills in shortly after the service is made (the browser answers later) and
// follows devices plugged in and out. Opening is asynchronous too: a capture started is heard once the
// user has allowed it; until then, or when refused, the recording's sound is silent.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/capture.h"

namespace sheetlens {

class BrowserMicrophone final : public Microphone {
  public:
    // `only`: the one device name to offer when it is there; empty: every device.
    explicit BrowserMicrophone(std::string only = {}) : m_only(std::move(only)) { Watch(); }
    ~BrowserMicrophone() override { StopCapture(); }
    BrowserMicrophone(const BrowserMicrophone&) = delete;
    BrowserMicrophone& operator=(const BrowserMicrophone&) = delete;

    std::vector<std::string> Devices() const override;
    Status StartCapture(std::string_view device, int sampleRate, int channelCount,
                        SampleHandler onSamples) override;
    void StopCapture() override;

    // Why the latest capture could not be opened ("<device>: <reason>"), once; empty otherwise. The
    // browser answers after StartCapture has returned, so this is asked for later.
    std::string TakeFailure();

  private:
    static void Watch();

    std::string m_only;
    bool m_capturing = false;
};

// The lines of `text` that are not empty.
std::vector<std::string> SplitDeviceNames(std::string_view text);

}  // namespace sheetlens
