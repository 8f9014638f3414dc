#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>

#include "platform/headless/unexpected_call_log.h"
#include "platform/picture_codec.h"
#include "platform/tracking.h"

namespace sheetlens {

// Makes targets without any feature work. Pictures are decoded by the given codec (the real one in
// MakeSimPlatform); every non-empty picture makes a target unless its name was refused. Target data
// files must be scripted: unscripted data fails and is noted as unexpected. Runtime ids count up from 1.
class SimImageTrackingEngine final : public ImageTrackingEngine {
  public:
    // The codec must outlive the engine.
    explicit SimImageTrackingEngine(const PictureCodec& codec) : m_codec(codec) {}

    // CreateImageTarget with this name fails, as an engine does for a picture too plain to track.
    void RefuseTarget(std::string name) { m_refused.insert(std::move(name)); }
    // CreateImageTargetFromData with exactly these bytes makes a target from `parameters`.
    void ScriptTargetData(std::vector<std::uint8_t> data, ImageTargetParameters parameters);
    void SetUnexpectedCallHook(UnexpectedCallLog::Hook hook) { m_unexpected.SetHook(std::move(hook)); }

    Result<Image> DecodeImage(std::span<const std::uint8_t> bytes) override;
    Result<ImageTarget> CreateImageTarget(const ImageTargetParameters& parameters) override;
    Result<ImageTarget> CreateImageTargetFromData(std::span<const std::uint8_t> data) override;

    // Names of the targets made so far, in order.
    const std::vector<std::string>& CreatedNames() const { return m_created; }
    std::vector<std::string> UnexpectedCalls() const { return m_unexpected.Calls(); }

  private:
    const PictureCodec& m_codec;
    std::set<std::string, std::less<>> m_refused;
    std::map<std::vector<std::uint8_t>, ImageTargetParameters> m_targetData;
    std::vector<std::string> m_created;
    int m_nextRuntimeId = 1;
    UnexpectedCallLog m_unexpected;
};

// A tracker whose camera sees what the test says: Show a target name and every loaded target of that
// name is reported tracked in each following frame with the given pose, until Hide. Found, tracking and
// lost then follow from ImageTracker's frame walk. Showing a name that matches no loaded target when the
// next frame is tracked, and hiding a name that is not shown, are noted as unexpected.
class ScriptedTracker final : public ImageTracker {
  public:
    // Calling it again for a shown name changes the pose from the next frame on.
    void Show(std::string name, const glm::mat4& pose = glm::mat4(1.0F));
    void Hide(std::string_view name);
    // The lens the scripted poses are for, which FrameIntrinsics answers for every frame size.
    void SetHorizontalFov(float degrees) { m_horizontalFovDegrees = degrees; }
    CameraIntrinsics FrameIntrinsics(int width, int height) const override {
        return CameraIntrinsics::FromHorizontalFov(width, height, m_horizontalFovDegrees);
    }
    // Loads of targets with this name fail.
    void RefuseLoad(std::string name) { m_refusedLoads.insert(std::move(name)); }
    void SetUnexpectedCallHook(UnexpectedCallLog::Hook hook) { m_unexpected.SetHook(std::move(hook)); }

    // Names of the targets loaded now, in load order.
    std::vector<std::string> LoadedNames() const;
    // Every load and unload as "Load <name>" / "Unload <name>", in order.
    const std::vector<std::string>& Calls() const { return m_calls; }
    std::vector<std::string> UnexpectedCalls() const { return m_unexpected.Calls(); }

  private:
    struct Shown {
        std::string name;
        glm::mat4 pose;
        bool checked = false;  // looked for among the loaded targets once
    };

    bool AddTarget(const ImageTarget& target) override;
    bool RemoveTarget(const ImageTarget& target) override;
    std::vector<TrackedTarget> DetectTargets() override;

    std::vector<Shown> m_shown;
    float m_horizontalFovDegrees = kDefaultHorizontalFovDegrees;
    std::vector<ImageTarget> m_loaded;
    std::set<std::string, std::less<>> m_refusedLoads;
    std::vector<std::string> m_calls;
    UnexpectedCallLog m_unexpected;
};

// Cloud recognition on cue: Recognise makes the target through the engine and hands it over at the next
// TakeRecognised. A uid recognised before is not handed over again.
class SimCloudRecognition final : public CloudRecognition {
  public:
    // Both must outlive the recognition.
    SimCloudRecognition(ImageTrackingEngine& engine, ImageTracker& tracker)
        : m_engine(engine), m_tracker(tracker) {}

    // False (and nothing handed over) when the uid was recognised before or the engine refuses it.
    bool Recognise(const ImageTargetParameters& parameters);

    std::vector<ImageTarget> TakeRecognised() override;
    ImageTracker& Tracker() override { return m_tracker; }

  private:
    ImageTrackingEngine& m_engine;
    ImageTracker& m_tracker;
    std::set<std::string, std::less<>> m_seenUids;
    std::vector<ImageTarget> m_pending;
};

struct Platform;

// The scripted tracker with its engine (over the platform's codec) and cloud stand-in, as every
// platform's assembly installs them for TrackerChoice::Scripted.
void InstallScriptedTracking(float horizontalFovDegrees, Platform& platform);

}  // namespace sheetlens
