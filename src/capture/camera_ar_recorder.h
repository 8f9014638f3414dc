#pragma once

// AR video recording: the AR view (camera picture and AR content, no UI) with microphone sound into an
// MP4 file, then a gallery copy and the share offer.
//
// Threading: the recorder's completion and the microphone's sample buffers are delivered by platform
// services, possibly on their own threads. Both are posted to the main loop with a weak handle, so they
// reach this component only there, and do nothing once it is gone; sample buffers of an earlier
// recording are told apart by a recording number and dropped.
//
// The video size is the screen's × 0.6, rounded down to even numbers, which the H.264 encoder requires.
// A desktop window is recorded at its own pixel size instead (even numbers too), as it is when each
// recording starts: a window is small and can be resized or turned after set-up.
// Without a microphone the recording has no audio track; an error line and the sound notice say so.
// Whatever rate and channel count the microphone delivers is converted to 44,100 Hz mono.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/audio_conversion.h"
#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

class GalleryManager;
class ShareButton;

class CameraARRecorder final : public ComponentOf<CameraARRecorder> {
  public:
    // ---- Fixed recording parameters ----
    static constexpr int kFrameRate = 30;
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannelCount = 1;
    static constexpr int kVideoBitrate = 5'909'760;  // 960 × 540 × 11.4
    static constexpr int kKeyframeInterval = 3;

    // ---- State, replaced at set-up ----
    std::int32_t videoWidth = 720;
    std::int32_t videoHeight = 1280;

    // ---- One recording's services, created anew for each ----
    std::unique_ptr<RecordingClock> recordingClock;
    std::unique_ptr<Mp4Recorder> videoRecorder;
    std::unique_ptr<CameraFrameSource> cameraInput;
    std::string audioDevice;  // empty: no microphone

    // ---- Peers, found at set-up ----
    sheetlens::ShareButton* ShareButton = nullptr;
    sheetlens::GalleryManager* GalleryManager = nullptr;

    // ---- Designer settings ----
    SceneObject* PhotoButton = nullptr;
    // Tells the user, once at the start of a recording, that it has no sound (kNoSoundText).
    Notice* SoundNotice = nullptr;

    static constexpr const char* kNoSoundText = "Recording without sound: no microphone";

    CameraARRecorder() = default;
    // Clones copy the designer settings; a recording belongs to the component that started it.
    CameraARRecorder(const CameraARRecorder& other)
        : ComponentOf(other),
          videoWidth(other.videoWidth),
          videoHeight(other.videoHeight),
          PhotoButton(other.PhotoButton),
          SoundNotice(other.SoundNotice) {}

    // ---- Operations ----
    // Hides the share offer and the photo button and starts the recording. When the recorder cannot be
    // created, an error line says why, both come back and nothing records (IsRecording stays false).
    void StartRecording();
    // Stops the microphone, the frame source and the recorder (the file is finished; its completion
    // follows, frames later), and shows the share offer and the photo button again.
    void StopRecording();
    // The finished video: a gallery copy, then the share offer.
    void OnReplay(const std::string& path);
    // One buffer of microphone sound, on the main loop: converted to the recording's format and committed
    // with the recording clock's time. The microphone's own rate and channel count are what it holds.
    void OnSampleBuffer(const std::vector<float>& sampleBuffer, int sampleRate, int channelCount,
                        std::int64_t timestamp);

    bool IsRecording() const { return videoRecorder != nullptr; }

  protected:
    void Start() override;
    void OnDestroy() override;
    void RemapReferences(const CloneMap& map) override {
        map.Remap(PhotoButton);
        map.Remap(SoundNotice);
    }

  private:
    void OnRecordingComplete(const std::string& path);
    void OnRecordingFailed(const std::string& error);
    void SetOffersVisible(bool visible);
    void TellNoSound(const char* text);
    void FollowWindow();

    std::uint64_t m_recording = 0;  // number of the current (or last) recording
    MonoResampler m_resampler{kSampleRate};
    std::vector<float> m_converted;
};

}  // namespace sheetlens
