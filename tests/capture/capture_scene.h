#pragma once

// The capture part of the camera screen over sim services: the photo button with the snapshot, the share
// offer, the gallery manager, and the record button with the recorder and its pause handling.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "capture/app_paused.h"
#include "capture/camera_ar_recorder.h"
#include "capture/gallery_manager.h"
#include "capture/record_button.h"
#include "capture/share_button.h"
#include "capture/snapshot_share.h"
#include "engine/ui.h"
#include "platform/files.h"
#include "platform/sim/sim_platform.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace sheetlens::testing {

// Real files whose writes can be made to fail, as on a full disk.
class FailableFiles final : public FileSystem {
  public:
    explicit FailableFiles(std::unique_ptr<FileSystem> inner) : m_inner(std::move(inner)) {}
    void FailWrites(bool fail) { m_fail = fail; }

    bool Exists(const std::string& path) const override { return m_inner->Exists(path); }
    Result<std::string> ReadText(const std::string& path) const override { return m_inner->ReadText(path); }
    Result<Bytes> ReadBytes(const std::string& path) const override { return m_inner->ReadBytes(path); }
    Status WriteText(const std::string& path, std::string_view text) override {
        return m_fail ? Status{Error{"no space left on device"}} : m_inner->WriteText(path, text);
    }
    Status WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes) override {
        return m_fail ? Status{Error{"no space left on device"}} : m_inner->WriteBytes(path, bytes);
    }
    Status Delete(const std::string& path) override { return m_inner->Delete(path); }
    Status Rename(const std::string& from, const std::string& to) override {
        return m_inner->Rename(from, to);
    }
    std::string PersistentDataPath() const override { return m_inner->PersistentDataPath(); }
    std::string ProjectDataPath() const override { return m_inner->ProjectDataPath(); }

  private:
    std::unique_ptr<FileSystem> m_inner;
    bool m_fail = false;
};

// The services outlive the engine that owns them; this base is built first and destroyed last.
struct CaptureServices {
    TempDir dir;
    SimPlatform sim = MakeSimPlatform(dir.str());
    FailableFiles* files = nullptr;

    CaptureServices() {
        auto failable = std::make_unique<FailableFiles>(std::move(sim.platform.files));
        files = failable.get();
        sim.platform.files = std::move(failable);
        sim.renderer->SetSize({1080, 2340});
    }
};

class CaptureTest : protected CaptureServices, public EngineTest {
  protected:
    CaptureTest() : CaptureTest(false) { Step(); }  // set-up
    // The scene built and awake, its set-up not yet run: as in the frame the camera screen appears.
    explicit CaptureTest(bool /*beforeSetUp*/) : EngineTest(std::move(sim.platform)) {
        sim.recording->SetUnexpectedCallHook([](const std::string& call) { ADD_FAILURE() << call; });
        Build();
    }

    void Build() {
        Engine::SceneBuildScope build(engine);
        SceneObject& managers = engine.CreateObject("Managers");
        snapshot = &engine.CreateObject("SnapshotShare", &managers).AddComponent<SnapshotShare>();
        gallery = &engine.CreateObject("GalleryManager", &managers).AddComponent<GalleryManager>();
        recorder = &engine.CreateObject("CameraARRecorder", &managers).AddComponent<CameraARRecorder>();

        SceneObject& canvas = engine.CreateUiObject("Canvas");
        photoButton = &engine.CreateUiObject("PhotoButton", &canvas);
        photoButton->AddComponent<Button>().AddListener([this] { snapshot->Snapshot(); });
        recorder->PhotoButton = photoButton;

        sharePanel = &engine.CreateUiObject("SharePanel", &canvas);
        share = &sharePanel->AddComponent<ShareButton>();
        shareButton = &engine.CreateUiObject("ShareButton", sharePanel);
        shareButton->AddComponent<Button>().AddListener([this] { share->Share(); });
        shareButton->SetActive(false);
        share->button = shareButton;

        SceneObject& recordObject = engine.CreateUiObject("RecordButton", &canvas);
        record = &recordObject.AddComponent<RecordButton>();
        record->button = &recordObject.AddComponent<ImageView>();
        record->countdown = &engine.CreateUiObject("Countdown", &recordObject).AddComponent<ImageView>();
        record->caption = &engine.CreateUiObject("Caption", &recordObject).AddComponent<Label>();
        recordObject.AddComponent<Button>().AddListener([this] { record->StartStopRecording(); });

        // One notice for what the capture tells the user, as on the camera screen.
        SceneObject& noticeObject = engine.CreateUiObject("CaptureNotice", &canvas);
        notice = &noticeObject.AddComponent<Notice>();
        notice->label = &noticeObject.AddComponent<Label>();
        noticeObject.SetActive(false);
        gallery->SavedNotice = notice;
        recorder->SoundNotice = notice;
        paused = &recordObject.AddComponent<AppPaused>();

        // A control that is visible and one that the user had closed: both are kept out of the picture.
        overlay = &engine.CreateUiObject("Overlay", &canvas);
        closedHint = &engine.CreateUiObject("ClosedHint", &canvas);
        closedHint->SetActive(false);
        snapshot->objectsFromHide = {overlay, closedHint, photoButton};
    }

    std::string CapturePath() const { return dir / "PictureShare.png"; }

    // Steps frames until `done` holds: gallery copies run on worker threads, which take wall-clock time
    // that frames do not. Fails the test after 10 s.
    void StepUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "timed out";
                return;
            }
            Step();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        Step();
    }
    // The saver runs on a worker: a save counts once the main loop has taken its outcome and logged it.
    void StepUntilSaves(std::size_t saves) {
        StepUntil(
            [this, saves] { return sim.gallery->Saves().size() >= saves && gallery->pendingSaves() == 0; });
    }

    SnapshotShare* snapshot = nullptr;
    Notice* notice = nullptr;
    GalleryManager* gallery = nullptr;
    CameraARRecorder* recorder = nullptr;
    ShareButton* share = nullptr;
    RecordButton* record = nullptr;
    AppPaused* paused = nullptr;
    SceneObject* photoButton = nullptr;
    SceneObject* sharePanel = nullptr;
    SceneObject* shareButton = nullptr;
    SceneObject* overlay = nullptr;
    SceneObject* closedHint = nullptr;
};

}  // namespace sheetlens::testing
