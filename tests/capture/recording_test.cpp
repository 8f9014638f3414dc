#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture_scene.h"

namespace sheetlens::testing {
namespace {

class RecordingTest : public CaptureTest {
  protected:
    RecordingTest() = default;
    explicit RecordingTest(bool beforeSetUp) : CaptureTest(beforeSetUp) {}
    // Finishes recording `index` with a real file, as the encoder would frames after Close.
    std::string Complete(std::size_t index) {
        const std::string path = dir / ("Recording_" + std::to_string(index) + ".mp4");
        std::ofstream(path) << "mp4";
        EXPECT_TRUE(sim.recording->Complete(index, path));
        return path;
    }
    // Lets the posted completion and the gallery saves on worker threads finish.
    void Settle(std::size_t saves) { StepUntilSaves(saves); }
};

class FirstFrameRecordingTest : public RecordingTest {
  protected:
    FirstFrameRecordingTest() : RecordingTest(true) {}
};

TEST_F(FirstFrameRecordingTest, APressInTheFrameTheScreenAppearsRecordsAndOffersTheVideo) {
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    ASSERT_EQ(sim.recording->Recordings().size(), 1U);
    EXPECT_EQ(sim.recording->Recordings()[0]->Settings().width, 648) << "sized from the screen";
    EXPECT_TRUE(record->pressed);
    StepFor(1);
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    const std::string video = Complete(0);
    Settle(1);
    EXPECT_EQ(logged->Count("Saved recording to: " + video), 2);
    EXPECT_EQ(share->sharePath, video);
    EXPECT_TRUE(shareButton->activeSelf());
    EXPECT_EQ(sim.gallery->Album("GalleryAR"), std::vector<std::string>{"My video 1.mp4"});
}

TEST(RecordingSize, IsTheScreensTimesPointSixRoundedDownToEvenNumbers) {
    struct Case {
        ScreenSize screen;
        int width;
        int height;
    };
    // 1125 x 0.6 = 675 goes down to 674, and 2436 x 0.6 = 1461.6 goes down to 1460. A 1 by 1
    // screen gives 0 by 0, with no minimum applied.
    for (const Case& c : {Case{{1080, 2340}, 648, 1404}, Case{{1125, 2436}, 674, 1460},
                          Case{{720, 1280}, 432, 768}, Case{{1, 1}, 0, 0}}) {
        TempDir dir;
        SimPlatform sim = MakeSimPlatform(dir.str());
        sim.renderer->SetSize(c.screen);
        Engine engine(std::move(sim.platform));
        auto& recorder = engine.CreateObject("CameraARRecorder").AddComponent<CameraARRecorder>();
        engine.Tick(1.0 / 60);
        EXPECT_EQ(recorder.videoWidth, c.width) << c.screen.width;
        EXPECT_EQ(recorder.videoHeight, c.height) << c.screen.height;
        engine.UnloadScene();
    }
}

// A desktop window is recorded at its own pixels, as big as it is when each recording starts.
TEST(RecordingSize, InAWindowIsTheWindowsPixelSizeRoundedDownToEvenNumbersAtEachStart) {
    TempDir dir;
    SimPlatform sim = MakeSimPlatform(dir.str());
    sim.renderer->SetSize({360, 640});
    sim.device->SetScreenIsWindow(true);
    NullRenderer& renderer = *sim.renderer;
    SimRecordingService& recording = *sim.recording;
    Engine engine(std::move(sim.platform));
    auto& recorder = engine.CreateObject("CameraARRecorder").AddComponent<CameraARRecorder>();
    engine.Tick(1.0 / 60);
    EXPECT_EQ(recorder.videoWidth, 360);
    EXPECT_EQ(recorder.videoHeight, 640);

    renderer.SetSize({641, 361});  // resized, and turned, after set-up
    recorder.StartRecording();
    ASSERT_EQ(recording.Recordings().size(), 1U);
    EXPECT_EQ(recording.Recordings()[0]->Settings().width, 640);
    EXPECT_EQ(recording.Recordings()[0]->Settings().height, 360);
    recorder.StopRecording();
    engine.UnloadScene();
}

TEST_F(RecordingTest, ARecordingRunsFromPressToPressAndItsVideoReachesGalleryAndShare) {
    // Gives the share panel an older path, so the test can tell when the video replaces it.
    share->ShowButton(CapturePath());  // an earlier snapshot
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    EXPECT_TRUE(record->onOff);
    EXPECT_TRUE(record->pressed);
    EXPECT_FALSE(sharePanel->activeSelf());
    EXPECT_FALSE(photoButton->activeSelf());
    ASSERT_EQ(sim.recording->Recordings().size(), 1U);
    const Mp4RecorderSettings settings = sim.recording->Recordings()[0]->Settings();
    EXPECT_EQ(settings.width, 648);
    EXPECT_EQ(settings.height, 1404);
    EXPECT_EQ(settings.frameRate, 30);
    EXPECT_EQ(settings.sampleRate, 44100);
    EXPECT_EQ(settings.channelCount, 1);
    EXPECT_EQ(settings.videoBitrate, 5'909'760);
    EXPECT_EQ(settings.keyframeInterval, 3);
    EXPECT_TRUE(settings.audio);
    EXPECT_EQ(sim.recording->OpenFrameSources(), 1);
    ASSERT_EQ(sim.microphone->Starts().size(), 1U);
    EXPECT_EQ(sim.microphone->Starts()[0].device, "Sim Microphone");
    EXPECT_EQ(sim.microphone->Starts()[0].sampleRate, 44100);
    EXPECT_EQ(sim.microphone->Starts()[0].channelCount, 1);

    // Stepping for a second takes the recording past the start of its countdown, so this stop
    // differs from the one within the grace time.
    StepFor(1);
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    EXPECT_FALSE(record->onOff);
    EXPECT_FALSE(record->pressed);
    EXPECT_FALSE(sim.microphone->Capturing());
    EXPECT_EQ(sim.recording->OpenFrameSources(), 0);
    EXPECT_TRUE(sim.recording->Recordings()[0]->Closed());
    EXPECT_TRUE(sharePanel->activeSelf());
    EXPECT_TRUE(photoButton->activeSelf()) << "the photo button comes back with the share offer";
    EXPECT_EQ(share->sharePath, CapturePath()) << "the previous capture until the video is ready";

    // Lets frames pass between closing and completion, as with an encoder that finishes later.
    Step(3);
    const std::string video = Complete(0);
    Settle(1);
    // One recording is expected to log this line twice.
    EXPECT_EQ(logged->Count("Saved recording to: " + video), 2);
    EXPECT_EQ(share->sharePath, video);
    EXPECT_TRUE(shareButton->activeSelf());
    EXPECT_EQ(sim.gallery->Album("GalleryAR"), std::vector<std::string>{"My video 1.mp4"});
}

TEST_F(RecordingTest, ThreeSnapshotsAndTwoRecordingsAreNumberedPerFormat) {
    // A running total over pictures and videos, because Settle waits for the gallery's overall
    // number of saves. Waiting after each capture also fixes the order in which the names are
    // given out, while each format keeps its own numbering.
    std::size_t saves = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ClickButton(engine, "PhotoButton"));
        Settle(++saves);
    }
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(ClickButton(engine, "RecordButton"));
        Step(5);
        ASSERT_TRUE(ClickButton(engine, "RecordButton"));
        Complete(i);
        Settle(++saves);
    }
    EXPECT_EQ(sim.gallery->Album("GalleryAR"),
              (std::vector<std::string>{"My img 1.png", "My img 2.png", "My img 3.png", "My video 1.mp4",
                                        "My video 2.mp4"}));
}

TEST_F(RecordingTest, AStopWithinTheGraceTimeNeverMovesTheDisplay) {
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    Step(6);  // 0.1 s
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    // A new recording at once: the first countdown must not wake up for it.
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    // Stops the second recording before any frame has run, so a countdown left over from either
    // one would have to show itself in the two seconds that follow.
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    StepFor(2);
    // A full button and an empty countdown are the idle display.
    EXPECT_EQ(record->button->fillAmount, 1);
    EXPECT_EQ(record->countdown->fillAmount, 0);
    EXPECT_FALSE(logged->Contains("Time ENDED"));
    EXPECT_EQ(sim.recording->Recordings().size(), 2U);
}

TEST_F(RecordingTest, TheCountdownFillsAndTheLimitStopsTheRecording) {
    record->MaxRecordingTime = 2;
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    // The countdown starts after 0.2 s of grace, so one more second is half of the 2 s limit and
    // both fills stand near 0.5.
    StepFor(0.2 + 1.0);
    EXPECT_NEAR(record->countdown->fillAmount, 0.5, 0.02);
    EXPECT_NEAR(record->button->fillAmount, 0.5, 0.02);
    EXPECT_TRUE(record->pressed);

    // The limit falls at 0.2 + 2 = 2.2 s after the press. This step reaches 2.15 s, just short of
    // it, and the next reaches 2.25 s.
    StepFor(0.95);
    EXPECT_FALSE(logged->Contains("Time ENDED"));
    StepFor(0.1);
    EXPECT_TRUE(logged->Contains("Time ENDED"));
    EXPECT_FALSE(record->onOff);
    EXPECT_FALSE(record->pressed);
    EXPECT_EQ(record->button->fillAmount, 1);
    EXPECT_EQ(record->countdown->fillAmount, 0);
    EXPECT_TRUE(sim.recording->Recordings()[0]->Closed());
}

TEST_F(RecordingTest, TheLimitIsReadAsOneToOneHundredTwentySeconds) {
    struct Case {
        float setting;
        float limit;
    };
    // Zero and negative settings are raised to 1, and 500 is lowered to 120. NaN needs its own row
    // because ordinary comparisons with it are false, so a plain clamp could hand it back
    // unchanged; it must count as 120, like infinity.
    for (const Case& c : {Case{0, 1}, Case{-5, 1}, Case{30, 30}, Case{500, 120},
                          Case{std::numeric_limits<float>::quiet_NaN(), 120},
                          Case{std::numeric_limits<float>::infinity(), 120}}) {
        record->MaxRecordingTime = c.setting;
        EXPECT_EQ(record->RecordingLimit(), c.limit) << c.setting;
    }
}

TEST_F(RecordingTest, GoingToTheBackgroundStopsARecordingLosingFocusDoesNot) {
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    engine.PostApplicationFocus(false);
    Step();
    EXPECT_TRUE(logged->Contains("PAUSED 1: True"));
    EXPECT_TRUE(record->pressed);
    EXPECT_FALSE(sim.recording->Recordings()[0]->Closed());

    // Only the pause event ends the recording; the loss of focus before it was logged but left the
    // recorder open.
    engine.PostApplicationPause(true);
    Step();
    EXPECT_TRUE(logged->Contains("PAUSED 2: True"));
    EXPECT_TRUE(paused->isPaused);
    EXPECT_FALSE(record->pressed);
    EXPECT_TRUE(sim.recording->Recordings()[0]->Closed());

    // The completion arrives while the application is still paused, and the video must reach the
    // gallery and the share panel all the same.
    const std::string video = Complete(0);
    Settle(1);
    EXPECT_EQ(share->sharePath, video);
    EXPECT_EQ(sim.gallery->Album("GalleryAR"), std::vector<std::string>{"My video 1.mp4"});

    engine.PostApplicationPause(false);
    Step();
    EXPECT_TRUE(logged->Contains("PAUSED 2: False"));
    EXPECT_EQ(sim.recording->Recordings().size(), 1U) << "resuming starts nothing";
}

TEST_F(RecordingTest, MicrophoneSoundReachesTheRecorderOnTheMainLoopAsMono44100) {
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    // Moves the clock away from zero, so the timestamp of 0 expected below shows that time is
    // counted from the recording's own first reading.
    sim.recording->SetWallTime(250'000'000);
    // 0.1 s of stereo at 48 kHz, delivered from a capture thread as the device gave it.
    const std::vector<float> stereo(2 * 4800, 0.25F);
    // The thread is joined before the check, so the delivery is over by then and a count of zero
    // means the sound is waiting for the main loop, not that it is late.
    std::thread capture([&] { EXPECT_TRUE(sim.microphone->Deliver(stereo, 48000, 2, 123)); });
    capture.join();
    EXPECT_EQ(sim.recording->Recordings()[0]->SampleCount(), 0U) << "nothing runs off the main loop";
    Step();
    const auto& recording = *sim.recording->Recordings()[0];
    // 4800 stereo frames at 48 kHz become 4800 x 44100 / 48000 = 4410 mono samples; the tolerance
    // leaves room for rounding in the resampler.
    EXPECT_NEAR(static_cast<double>(recording.SampleCount()), 4410, 2);
    ASSERT_EQ(recording.SampleTimestamps().size(), 1U);
    EXPECT_EQ(recording.SampleTimestamps()[0], 0)
        << "the recording clock's first reading, not the microphone's";

    // Sound still queued when the recording stops is dropped, not committed to a closed recorder.
    EXPECT_TRUE(sim.microphone->Deliver(stereo, 48000, 2, 456));
    // The press comes before the Step that would take the queued sound, so the recorder is already
    // closed when that sound's turn comes and the count must stay as it was.
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    Step();
    EXPECT_NEAR(static_cast<double>(recording.SampleCount()), 4410, 2);
}

TEST_F(RecordingTest, WithoutAMicrophoneTheRecordingHasNoSoundAndSaysSo) {
    // With no device listed, the recorder is opened without an audio track and the microphone is
    // never started.
    sim.microphone->SetDevices({});
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    EXPECT_TRUE(recorder->IsRecording());
    EXPECT_FALSE(sim.recording->Recordings()[0]->Settings().audio);
    EXPECT_TRUE(sim.microphone->Starts().empty());
    EXPECT_TRUE(logged->Contains("No microphone: the recording has no sound"));
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    // Stopping must match starting: a microphone that was not started is not stopped either.
    EXPECT_EQ(sim.microphone->Stops(), 0);
    EXPECT_TRUE(sim.recording->Recordings()[0]->Closed());
}

TEST_F(RecordingTest, ARefusedRecorderLeavesTheButtonIdleAndTheOffersShown) {
    // The refusal applies to the next recorder only, which lets the later press succeed.
    sim.recording->FailNextRecorder("frame size refused");
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    EXPECT_TRUE(logged->Contains("Cannot record: frame size refused"));
    EXPECT_FALSE(record->onOff);
    EXPECT_FALSE(record->pressed);
    EXPECT_TRUE(sharePanel->activeSelf());
    EXPECT_TRUE(photoButton->activeSelf());
    // A refused recorder must not leave the microphone running, since no recording exists whose
    // end would stop it.
    EXPECT_TRUE(sim.microphone->Starts().empty());
    StepFor(1);
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    EXPECT_TRUE(recorder->IsRecording()) << "the next press starts a recording";
}

TEST_F(RecordingTest, AFileThatCouldNotBeFinishedIsAnErrorLineAndOffersNothing) {
    share->ShowButton(CapturePath());
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    StepFor(1);
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    ASSERT_TRUE(sim.recording->Fail(0, "the recording X could not be finished: No space left on device"));
    Step(3);
    EXPECT_TRUE(logged->Contains(
        "Cannot save the recording: the recording X could not be finished: No space left on device"));
    EXPECT_EQ(logged->CountContaining("Saved recording to: "), 0);
    EXPECT_EQ(share->sharePath, CapturePath()) << "the previous capture stays on offer";
    EXPECT_TRUE(sim.gallery->Album("GalleryAR").empty());
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    EXPECT_TRUE(recorder->IsRecording()) << "the next press starts a recording";
}

TEST_F(RecordingTest, ACompletionAfterTheSceneEndedDoesNothing) {
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    // Unloading while recording takes the place of the second press: it has to close the recorder
    // and stop the microphone itself.
    engine.UnloadScene();
    EXPECT_TRUE(sim.recording->Recordings()[0]->Closed()) << "the file is finished when the scene ends";
    EXPECT_FALSE(sim.microphone->Capturing());
    Complete(0);
    // Gives a posted completion frames in which to run. The check then looks for the message's
    // beginning, so a save under any path would be noticed.
    Step(3);
    EXPECT_EQ(logged->CountContaining("Saved recording to: "), 0);
}

}  // namespace
}  // namespace sheetlens::testing

namespace sheetlens::testing {
namespace {

TEST(RecordCaption, IsStopWithTheWholeMinutesAndSecondsRecorded) {
    struct Case {
        double seconds;
        const char* caption;
    };
    for (const Case& c : {Case{0, "Stop 0:00"}, Case{7.99, "Stop 0:07"}, Case{65, "Stop 1:05"},
                          Case{120.2, "Stop 2:00"}, Case{-1, "Stop 0:00"}}) {
        EXPECT_EQ(RecordButton::StopCaption(c.seconds), c.caption) << c.seconds;
    }
}

TEST_F(RecordingTest, TheButtonReadsStopWithTheElapsedTimeWhileRecording) {
    EXPECT_EQ(record->caption->text, "Record");
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    EXPECT_EQ(record->caption->text, "Stop 0:00");
    StepFor(7.5);
    EXPECT_EQ(record->caption->text, "Stop 0:07");
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    EXPECT_EQ(record->caption->text, "Record");
    // Also when the limit ends it, and when a stop comes within the first 0.2 s.
    record->MaxRecordingTime = 1;
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    StepFor(1.5);
    EXPECT_FALSE(record->onOff);
    EXPECT_EQ(record->caption->text, "Record");
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    Step(3);
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    StepFor(0.5);
    EXPECT_EQ(record->caption->text, "Record");
}

TEST_F(RecordingTest, ARecordingWithoutAMicrophoneSaysSoOnScreenOnce) {
    sim.microphone->SetDevices({});
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    Step();
    EXPECT_TRUE(notice->gameObject().activeSelf());
    EXPECT_EQ(notice->label->text, "Recording without sound: no microphone");
    StepFor(notice->seconds + 0.1);
    EXPECT_FALSE(notice->gameObject().activeSelf()) << "told once, not for the whole recording";
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
}

TEST_F(RecordingTest, WithAMicrophoneNothingIsTold) {
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
    StepFor(0.5);
    EXPECT_FALSE(notice->gameObject().activeSelf());
    ASSERT_TRUE(ClickButton(engine, "RecordButton"));
}

}  // namespace
}  // namespace sheetlens::testing
