/*
 * Carries a recording from the button press to the gallery copy and share offer. StartRecording
 * creates the clock, the recorder and the camera frame source, then opens the microphone, whose
 * buffers reach OnSampleBuffer through the main loop. Whether a recording runs is read from
 * videoRecorder alone, so setting and resetting that pointer is the state change the other methods
 * test. StopRecording closes the inputs before the recorder; the finished path comes back later,
 * through OnRecordingComplete to OnReplay.
 */
#include "capture/camera_ar_recorder.h"

#include <span>

#include "capture/gallery_manager.h"
#include "capture/share_button.h"

namespace sheetlens {

namespace {

// H.264 in 4:2:0 takes only even sizes: 1125 × 0.6 = 675 becomes 674.
std::int32_t Even(std::int32_t size) {
    return size - size % 2;
}

// The fraction is cut off before the size is made even: 1179 × 0.6 = 707.4 becomes 707, then 706.
std::int32_t RecordingDimension(int screen) {
    return Even(static_cast<std::int32_t>(static_cast<float>(screen) * 0.6F));
}

}  // namespace

void CameraARRecorder::Start() {
    if (Renderer* renderer = platform().renderer.get()) {
        const ScreenSize screen = renderer->Size();
        videoWidth = RecordingDimension(screen.width);
        videoHeight = RecordingDimension(screen.height);
    }
    // Must follow the screen rule above, since for a window it replaces the size just computed.
    FollowWindow();
    ShareButton = FindObjectOfType<sheetlens::ShareButton>();
    GalleryManager = FindObjectOfType<sheetlens::GalleryManager>();
}

// The phone's rule (a fixed part of its large screen) would make a small window's recording smaller
// still; a window records what it shows, at the size it has when the recording starts.
void CameraARRecorder::FollowWindow() {
    Renderer* renderer = platform().renderer.get();
    if (renderer == nullptr || platform().device == nullptr || !platform().device->ScreenIsWindow()) {
        return;
    }
    const ScreenSize window = renderer->Size();
    videoWidth = Even(window.width);
    videoHeight = Even(window.height);
}

void CameraARRecorder::OnDestroy() {
    if (IsRecording()) {
        // The file is finished; its completion finds this component gone and does nothing.
        StopRecording();
    }
}

void CameraARRecorder::SetOffersVisible(bool visible) {
    if (ShareButton != nullptr) {
        ShareButton->gameObject().SetActive(visible);
    }
    if (PhotoButton != nullptr) {
        PhotoButton->SetActive(visible);
    }
}

void CameraARRecorder::TellNoSound(const char* text) {
    if (SoundNotice != nullptr) {
        SoundNotice->Show(text);
    }
}

void CameraARRecorder::StartRecording() {
    // A press in the frame the camera screen appeared: the set-up (size, share offer, gallery) first.
    engine().StartIfDue(*this);
    if (IsRecording()) {
        log().Error("A recording is running: stop it before starting another");
        return;
    }
    // Hidden before anything can fail, so each exit below that leaves nothing recording has to
    // show them again.
    SetOffersVisible(false);
    FollowWindow();
    RecordingService* service = platform().recording.get();
    if (service == nullptr) {
        log().Error("Cannot record: this platform has no recorder");
        SetOffersVisible(true);
        return;
    }
    Microphone* microphone = platform().microphone.get();
    const std::vector<std::string> microphones =
        microphone != nullptr ? microphone->Devices() : std::vector<std::string>{};

    // Raised before the sample handler captures it: a buffer still queued from recording 1 carries
    // 1 while m_recording is 2, and is dropped.
    const std::uint64_t recording = ++m_recording;
    recordingClock = service->CreateClock();
    // The last value is fixed by the device list here; a microphone that is listed but then fails
    // to open does not change it.
    Mp4RecorderSettings settings{videoWidth,    videoHeight,   kFrameRate,        kSampleRate,
                                 kChannelCount, kVideoBitrate, kKeyframeInterval, !microphones.empty()};
    // The handlers hold the engine pointer so that they can post without touching the component;
    // the weak handle is tested only once the posted call runs.
    Engine* owner = &engine();
    Weak<CameraARRecorder> self(this);
    auto created = service->CreateRecorder(settings, [owner, self](const std::string& path) {
        owner->PostToMainLoop([self, path] {
            if (self) {
                self->OnRecordingComplete(path);
            }
        });
    });
    if (!created) {
        log().Error("Cannot record: " + created.error());
        recordingClock.reset();
        SetOffersVisible(true);
        return;
    }
    // IsRecording is true from here on, so later sound problems leave a running, silent recording
    // and not a failed start.
    videoRecorder = std::move(created).value();
    videoRecorder->SetFailureHandler([owner, self](const std::string& error) {
        owner->PostToMainLoop([self, error] {
            if (self) {
                self->OnRecordingFailed(error);
            }
        });
    });
    cameraInput = service->CreateCameraFrameSource(*videoRecorder, *recordingClock);

    // A fresh resampler, so that the last sample and position of the previous recording do not run
    // into this one.
    m_resampler = MonoResampler(kSampleRate);
    if (microphones.empty()) {
        // An empty name also tells StopRecording that there is no capture to stop.
        audioDevice.clear();
        log().Error("No microphone: the recording has no sound");
        TellNoSound(kNoSoundText);
        return;
    }
    audioDevice = microphones.front();
    Status started = microphone->StartCapture(
        audioDevice, kSampleRate, kChannelCount,
        [owner, self, recording](std::span<const float> samples, int rate, int channels,
                                 std::int64_t timestamp) {
            // The samples are copied because the span does not own them and the posted call runs
            // after the handler has returned.
            owner->PostToMainLoop([self, recording,
                                   buffer = std::vector<float>(samples.begin(), samples.end()), rate,
                                   channels, timestamp] {
                if (self && self->IsRecording() && self->m_recording == recording) {
                    self->OnSampleBuffer(buffer, rate, channels, timestamp);
                }
            });
        });
    if (!started) {
        log().Error("Cannot record sound from " + audioDevice + ": " + started.error());
        audioDevice.clear();
        TellNoSound("Recording without sound: the microphone cannot be opened");
    }
}

void CameraARRecorder::OnSampleBuffer(const std::vector<float>& sampleBuffer, int sampleRate,
                                      int channelCount, std::int64_t /*timestamp*/) {
    if (!IsRecording()) {
        return;
    }
    // Convert appends, so samples left from the previous buffer would be committed twice without
    // this.
    m_converted.clear();
    m_resampler.Convert(sampleBuffer, sampleRate, channelCount, m_converted);
    if (!m_converted.empty()) {
        // Picture and sound share the recording clock; the microphone's own time is not used.
        videoRecorder->CommitSamples(m_converted, recordingClock->Timestamp());
    }
}

void CameraARRecorder::StopRecording() {
    if (!IsRecording()) {
        return;
    }
    // The microphone goes first, so no new buffer is posted while the rest is taken down; those
    // already queued find IsRecording false and are dropped.
    if (!audioDevice.empty()) {
        // Returns once no sample handler runs any more.
        platform().microphone->StopCapture();
    }
    if (cameraInput) {
        cameraInput->Close();
    }
    videoRecorder->Close();
    // Released in the reverse order of creation, as the frame source was built on both the
    // recorder and the clock.
    cameraInput.reset();
    videoRecorder.reset();
    recordingClock.reset();
    SetOffersVisible(true);
}

void CameraARRecorder::OnRecordingComplete(const std::string& path) {
    log().Info("Saved recording to: " + path);
    OnReplay(path);
}

void CameraARRecorder::OnRecordingFailed(const std::string& error) {
    // No gallery copy and no share offer: there is no file.
    log().Error("Cannot save the recording: " + error);
}

void CameraARRecorder::OnReplay(const std::string& path) {
    log().Info("Saved recording to: " + path);
    if (GalleryManager != nullptr) {
        GalleryManager->SaveVideoToGallery(path);
    }
    if (ShareButton != nullptr) {
        ShareButton->ShowButton(path);
    }
}

}  // namespace sheetlens
