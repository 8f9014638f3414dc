#pragma once

#include <memory>
#include <string>

#include "platform/capture.h"

namespace sheetlens {

// The desktop microphone as the app uses it: SdlMicrophone, loaded from the microphone module when the
// device list is first asked for, so that SDL costs nothing to runs that record nothing, and never for
// the choice "none". When the module cannot be loaded the device has no microphones.
class LazyMicrophone final : public Microphone {
  public:
    explicit LazyMicrophone(std::string choice) : m_choice(std::move(choice)) {}

    std::vector<std::string> Devices() const override;
    Status StartCapture(std::string_view device, int sampleRate, int channelCount,
                        SampleHandler onSamples) override;
    void StopCapture() override;

  private:
    Microphone* Backend() const;

    std::string m_choice;
    mutable std::unique_ptr<Microphone> m_backend;
    mutable bool m_tried = false;
    mutable std::string m_loadError;
};

}  // namespace sheetlens
