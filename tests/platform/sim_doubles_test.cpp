#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "platform/headless/null_renderer.h"
#include "platform/headless/scripted_tracker.h"
#include "platform/sim/sim_asset_package_cache.h"
#include "platform/sim/sim_audio.h"
#include "platform/sim/sim_camera_source.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_gestures.h"
#include "platform/sim/sim_video_link_resolver.h"
#include "platform/sim/sim_video_player.h"

namespace sheetlens {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- Tracking ------------------------------------------------------------------------------------

// The doubles' tests never decode pictures.
class NoPictureCodec final : public PictureCodec {
  public:
    // Each operation answers with an error instead of an empty picture, so an accidental decode
    // shows up as a failed Result.
    Result<Image> Decode(std::span<const std::uint8_t>) const override { return Error{"no codec"}; }
    Result<std::vector<std::uint8_t>> EncodePng(const Image&) const override { return Error{"no codec"}; }
    Result<std::vector<std::uint8_t>> EncodePngRgb(const Image&) const override { return Error{"no codec"}; }
    Result<std::vector<std::uint8_t>> EncodeJpeg(const Image&, int) const override {
        return Error{"no codec"};
    }
    Result<Image> CompressDxt1(const Image&) const override { return Error{"no codec"}; }
};

// The smallest picture the engine accepts: one opaque black pixel, four bytes. An empty Image
// would be refused, as the blank.png case shows.
Image OnePixel() {
    return Image{1, 1, PixelFormat::Rgba8, {0, 0, 0, 255}};
}

// A controller stand-in that writes what the tracker tells it into a shared journal.
class JournalListener final : public TrackingListener {
  public:
    // The journal and the tracker are kept by reference, so both must outlive the listener. In the
    // fixture they are members, while the listeners are locals of the test bodies.
    JournalListener(std::string name, std::vector<std::string>& journal, const ImageTracker& tracker)
        : m_name(std::move(name)), m_journal(journal), m_tracker(tracker) {}

    // Left empty, it makes a listener without a target, whose load fails and reports a null
    // target.
    std::optional<ImageTarget> target;
    // Runs inside the tracker's dispatch, which lets a test change the registrations in the middle
    // of a pass.
    std::function<void()> onFound;

    // The pointer leads into this listener's own optional, so it is good only while the listener
    // lives and target is not reassigned.
    const ImageTarget* Target() const override { return target ? &*target : nullptr; }
    void OnFound() override {
        // Dispatch reads the current tracked object here; it must be this listener, not yet Tracked.
        bool current = m_tracker.CurrentCloudTracker() == this;
        // Both suffixes are empty when dispatch is right, so an expected plain "found poster.jpg"
        // also proves that the listener was current and not yet tracked.
        m_journal.push_back("found " + m_name + (current ? "" : " (not current)") +
                            (Tracked() ? " (tracked)" : ""));
        if (onFound) {
            onFound();
        }
    }
    void OnTracking(const glm::mat4& pose) override {
        // glm stores columns, so pose[3] is the translation and pose[3][0] its x. The cast drops
        // the fraction: a shift of 3.0 is written as x=3.
        m_journal.push_back("tracking " + m_name + " x=" + std::to_string(static_cast<int>(pose[3][0])));
    }
    void OnLost() override { m_journal.push_back("lost " + m_name); }

  private:
    std::string m_name;
    std::vector<std::string>& m_journal;
    const ImageTracker& m_tracker;
};

class TrackingTest : public ::testing::Test {
  protected:
    // Declared ahead of the engine, which is built from it: members are initialised in declaration
    // order.
    NoPictureCodec codec;
    SimImageTrackingEngine engine{codec};
    ScriptedTracker tracker;
    std::vector<std::string> journal;

    // Makes a target through the engine and registers a listener for it. The tracker gets a
    // reference while the test owns the object; keeping it on the heap holds its address steady
    // across the return. The test must unload the listener before destroying it if further Update
    // calls follow.
    std::unique_ptr<JournalListener> Loaded(const std::string& name) {
        auto listener = std::make_unique<JournalListener>(name, journal, tracker);
        listener->target = engine.CreateImageTarget({OnePixel(), name, "", "", 1.0F}).value();
        tracker.LoadTarget(*listener, nullptr);
        return listener;
    }
};

TEST_F(TrackingTest, FoundOnceThenTrackingEveryFrameThenLostAfterThePass) {
    auto poster = Loaded("poster.jpg");
    auto flyer = Loaded("flyer.png");

    tracker.Show("poster.jpg", glm::translate(glm::mat4(1.0F), glm::vec3(3, 0, 0)));
    tracker.Update();
    tracker.Update();
    EXPECT_TRUE(poster->Tracked());
    // In one frame the poster leaves and the flyer comes in: the flyer's found comes first, lost last.
    tracker.Hide("poster.jpg");
    tracker.Show("flyer.png");
    tracker.Update();
    // One more pass after the change shows that the loss is reported once and that the flyer is
    // not found a second time.
    tracker.Update();

    // Seven entries from four passes: two, one, three and one. The third pass gives the flyer's
    // found and tracking, and then the poster's lost.
    EXPECT_THAT(journal, ElementsAre("found poster.jpg", "tracking poster.jpg x=3", "tracking poster.jpg x=3",
                                     "found flyer.png", "tracking flyer.png x=0", "lost poster.jpg",
                                     "tracking flyer.png x=0"));
    EXPECT_FALSE(poster->Tracked());
    EXPECT_THAT(tracker.UnexpectedCalls(), IsEmpty());
}

TEST_F(TrackingTest, CurrentTrackerIsTheLastListenerExaminedAndNeverDangles) {
    auto first = Loaded("a.png");
    auto second = Loaded("b.png");
    // Loading alone makes no listener current; that takes a pass with a tracked target.
    EXPECT_EQ(tracker.CurrentCloudTracker(), nullptr);

    tracker.Show("a.png");
    tracker.Update();
    EXPECT_EQ(tracker.CurrentCloudTracker(), second.get());  // every listener is examined, in load order

    tracker.Hide("a.png");
    tracker.Update();  // no tracked target: unchanged
    EXPECT_EQ(tracker.CurrentCloudTracker(), second.get());

    // Unloading the current listener must clear the pointer, since its owner is free to destroy it
    // afterwards.
    tracker.UnloadTarget(*second, nullptr);
    EXPECT_EQ(tracker.CurrentCloudTracker(), nullptr);
}

TEST_F(TrackingTest, ListenerUnloadedDuringTheWalkGetsNoFurtherCall) {
    auto first = Loaded("a.png");
    auto second = Loaded("b.png");
    // Passes go in load order, so this removes an entry that the running pass has still to reach.
    first->onFound = [&] { tracker.UnloadTarget(*second, nullptr); };

    tracker.Show("a.png");
    tracker.Show("b.png");
    tracker.Update();
    second.reset();  // destroyed after its unload: the walk must not touch it again
    tracker.Update();

    // b.png was shown before the first pass, so an entry for it would mean that the walk had
    // ignored the unload.
    EXPECT_THAT(journal, ElementsAre("found a.png", "tracking a.png x=0", "tracking a.png x=0"));
}

TEST_F(TrackingTest, LoadAndUnloadReportTheirTargetAndOutcome) {
    std::vector<std::string> outcomes;
    // The callback gets a null target when the listener has none, which is written down as "none".
    auto record = [&outcomes](const ImageTarget* target, bool success) {
        outcomes.push_back((target ? target->name : std::string("none")) + (success ? " ok" : " failed"));
    };
    JournalListener empty("empty", journal, tracker);
    JournalListener refused("refused.png", journal, tracker);
    // The engine makes this target without complaint; only the tracker's load of it is refused.
    // RefuseTarget, used further down, makes the creation itself fail.
    refused.target = engine.CreateImageTarget({OnePixel(), "refused.png", "", "", 1.0F}).value();
    tracker.RefuseLoad("refused.png");
    auto loaded = Loaded("ok.png");

    tracker.LoadTarget(empty, record);
    tracker.LoadTarget(refused, record);
    tracker.LoadTarget(*loaded, record);  // registered already
    // The refused load left nothing registered, so this unload has nothing to remove and reports
    // failure.
    tracker.UnloadTarget(refused, record);
    tracker.UnloadTarget(*loaded, record);

    EXPECT_THAT(outcomes, ElementsAre("none failed", "refused.png failed", "ok.png failed",
                                      "refused.png failed", "ok.png ok"));
    EXPECT_THAT(tracker.LoadedNames(), IsEmpty());
    EXPECT_FALSE(tracker.IsRegistered(refused));
}

TEST_F(TrackingTest, UnscriptedShowHideAndTargetDataAreReported) {
    std::vector<std::string> hooked;
    tracker.SetUnexpectedCallHook([&hooked](const std::string& call) { hooked.push_back(call); });
    auto poster = Loaded("poster.jpg");

    tracker.Show("poster");  // the object's name instead of the target's
    tracker.Update();
    tracker.Update();  // reported once, not every frame
    tracker.Hide("flyer.png");
    // The tracker's hook does not hear of this call. The engine keeps its own list, and the
    // request fails besides being recorded there.
    auto fromData = engine.CreateImageTargetFromData(std::vector<std::uint8_t>{1, 2, 3});

    EXPECT_THAT(hooked, ElementsAre("Show of a target that is not loaded: poster",
                                    "Hide of a target that is not shown: flyer.png"));
    EXPECT_FALSE(fromData.ok());
    EXPECT_THAT(engine.UnexpectedCalls(),
                ElementsAre("CreateImageTargetFromData of unscripted data (3 bytes)"));
    EXPECT_THAT(journal, IsEmpty());
}

TEST_F(TrackingTest, EngineMakesDistinctTargetsAndRefusesWhatItIsToldTo) {
    engine.RefuseTarget("plain.png");
    // Data is matched by content: the lookup below passes another vector holding the same two
    // bytes.
    engine.ScriptTargetData({7, 7}, {OnePixel(), "data target", "uid-7", "bWV0YQ==", 2.0F});

    auto first = engine.CreateImageTarget({OnePixel(), "poster.jpg", "", "", 1.0F});
    auto second = engine.CreateImageTarget({OnePixel(), "poster.jpg", "", "", 1.0F});
    auto fromData = engine.CreateImageTargetFromData(std::vector<std::uint8_t>{7, 7});

    ASSERT_TRUE(first.ok() && second.ok() && fromData.ok());
    // Equal names and pictures still give two targets, so the name alone cannot identify one.
    EXPECT_NE(first->runtimeId, second->runtimeId);
    EXPECT_EQ(fromData->metadata, "bWV0YQ==");
    EXPECT_EQ(fromData->scale, 2.0F);
    EXPECT_FALSE(engine.CreateImageTarget({OnePixel(), "plain.png", "", "", 1.0F}).ok());
    // A picture without pixels is refused with no script at all, unlike plain.png above.
    EXPECT_FALSE(engine.CreateImageTarget({Image{}, "blank.png", "", "", 1.0F}).ok());
}

TEST_F(TrackingTest, CloudHandsEachUidOverOnce) {
    SimCloudRecognition cloud(engine, tracker);

    EXPECT_TRUE(cloud.Recognise({OnePixel(), "cloud poster", "uid-1", "e30=", 0.5F}));
    // The repeat is refused even while the first recognition is still waiting to be taken.
    EXPECT_FALSE(cloud.Recognise({OnePixel(), "cloud poster", "uid-1", "e30=", 0.5F}));
    // Taking empties the queue, so the uid-2 recognised afterwards is alone in the next take, and
    // the take after that finds nothing.
    auto first = cloud.TakeRecognised();
    EXPECT_TRUE(cloud.Recognise({OnePixel(), "other", "uid-2", "", 1.0F}));

    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0].uid, "uid-1");
    EXPECT_EQ(first[0].scale, 0.5F);
    EXPECT_EQ(cloud.TakeRecognised().size(), 1U);
    EXPECT_THAT(cloud.TakeRecognised(), IsEmpty());
    // Compares addresses: the recogniser must hand back the very tracker it was built with, not a
    // copy.
    EXPECT_EQ(&cloud.Tracker(), &tracker);
}

// ---- Video ---------------------------------------------------------------------------------------

TEST(SimVideoPlayerTest, ReportsTheFrameSizeOnceAfterItsFrames) {
    SimVideoPlayer player;
    // The count of 3 delays preparation. After two updates the width is still 0; after four the
    // size has been reported exactly once.
    player.Script("file:///data/clip.mp4", SimVideo::Prepared(640, 360, 3));
    int reports = 0;
    player.SetFrameSizeHandler([&] {
        ++reports;
        EXPECT_EQ(player.FrameWidth(), 640);  // the size is readable inside the notification
    });

    Image frame;
    player.Load("file:///data/clip.mp4");
    player.Play();
    // The argument is 0 in each update here, so the number of calls is what brings the video
    // forward.
    player.Update(0);
    player.Update(0);
    EXPECT_EQ(player.FrameWidth(), 0);
    EXPECT_FALSE(player.SwapFrame(frame));
    player.Update(0);
    player.Update(0);

    EXPECT_EQ(reports, 1);
    EXPECT_EQ(player.FrameHeight(), 360);
    ASSERT_TRUE(player.SwapFrame(frame));
    EXPECT_EQ(frame.width, 640);
    EXPECT_FALSE(player.SwapFrame(frame));  // taken once

    player.Stop();
    player.Unload();
    player.Unload();  // harmless when nothing is loaded
    // Unloading clears the size as well as the picture, so the old 640 cannot be mistaken for that
    // of a later video.
    EXPECT_EQ(player.FrameWidth(), 0);
    EXPECT_FALSE(player.SwapFrame(frame));
    EXPECT_THAT(player.UnexpectedCalls(), IsEmpty());
}

TEST(SimVideoPlayerTest, UnopenableFilesPrepareNothingAndOnlyUnscriptedOnesAreUnexpected) {
    SimVideoPlayer player;
    // A scripted failure reaches the error handler but is not an unexpected call. The unscripted
    // file further down is the one that gets recorded as such.
    player.Script("file:///data/missing.mp4", SimVideo::Unopenable());
    int reports = 0;
    player.SetFrameSizeHandler([&] { ++reports; });

    std::vector<std::string> errors;
    player.SetErrorHandler([&](const std::string& text) { errors.push_back(text); });

    player.Load("file:///data/missing.mp4");
    player.Update(0);
    player.Update(0);
    // Two updates have passed by now, so a single entry shows that the error is not raised again
    // on each update.
    EXPECT_THAT(errors, ElementsAre("cannot open file:///data/missing.mp4"));
    player.Load("file:///data/other.mp4");
    player.Update(0);

    EXPECT_EQ(reports, 0);
    EXPECT_THAT(player.UnexpectedCalls(), ElementsAre("Load of an unscripted video: file:///data/other.mp4"));
    // The call list takes both loads, whether or not the file was scripted or could be opened.
    EXPECT_THAT(player.Calls(), ElementsAre("Load file:///data/missing.mp4", "Load file:///data/other.mp4"));
}

TEST(SimVideoLinkResolverTest, FetchesAndPreparesAsScripted) {
    SimVideoLinkResolver resolver;
    const std::string link = "https://youtu.be/abc";
    // The trailing 2 makes the answer take two pumps. The preparation below leaves the count out
    // and is done after one.
    resolver.ScriptStreams(link,
                           SimResolverAnswer::Streams(
                               {{720, 128, true, "https://cdn/raw"}, {360, -1, false, "https://cdn/b"}}, 2));
    // Preparations are looked up by the stream's own URL, not by the link it was fetched from.
    resolver.ScriptPreparation("https://cdn/raw",
                               SimResolverAnswer::Streams({{720, 128, true, "https://cdn/signed"}}));

    ASSERT_TRUE(resolver.IsValidLink(link));
    auto fetch = resolver.FetchStreams(link);
    resolver.Pump();
    EXPECT_FALSE(fetch->IsDone());
    resolver.Pump();
    ASSERT_TRUE(fetch->Succeeded());
    ASSERT_EQ(fetch->Streams().size(), 2U);
    EXPECT_EQ(fetch->Streams()[1].audioBitrate, -1);

    auto prepared = resolver.Prepare(fetch->Streams()[0]);
    auto abandoned = resolver.Prepare(fetch->Streams()[0]);
    // Destroying a pending request abandons it. The next pump must pass over it and still complete
    // the other request for the same stream.
    abandoned.reset();
    resolver.Pump();
    ASSERT_TRUE(prepared->Succeeded());
    EXPECT_EQ(prepared->Streams().at(0).url, "https://cdn/signed");
    EXPECT_THAT(resolver.UnexpectedCalls(), IsEmpty());
}

TEST(SimVideoLinkResolverTest, ErrorsAndUnscriptedRequests) {
    SimVideoLinkResolver resolver;
    resolver.ScriptStreams("https://youtu.be/gone", SimResolverAnswer::Failure("video unavailable"));
    resolver.ScriptInvalidLink("https://example.com/page");

    EXPECT_FALSE(resolver.IsValidLink("https://example.com/page"));
    auto failed = resolver.FetchStreams("https://youtu.be/gone");
    resolver.Pump();
    // Requests without a script fail at once: no pump comes between these two calls and the
    // checks.
    auto unscripted = resolver.FetchStreams("https://youtu.be/new");
    auto unprepared = resolver.Prepare({480, 64, true, "https://cdn/x"});

    EXPECT_EQ(failed->ErrorText(), "video unavailable");
    EXPECT_THAT(failed->Streams(), IsEmpty());
    EXPECT_TRUE(unscripted->Failed());
    EXPECT_TRUE(unprepared->Failed());
    EXPECT_THAT(resolver.UnexpectedCalls(),
                ElementsAre("FetchStreams of an unscripted link: https://youtu.be/new",
                            "Prepare of an unscripted stream: https://cdn/x"));
}

// ---- Audio ---------------------------------------------------------------------------------------

TEST(SimAudioTest, SourcesPlayDecodedClipsAtTheirClampedVolume) {
    SimAudio audio;
    // Refusal goes by content: the bytes decoded below spell this same word.
    audio.RefuseBytes("garbage");
    auto source = audio.CreateSource();
    // Borrowed from the audio double to see what the plain source does not show. It must not be
    // used after source.reset() below.
    auto* sim = audio.Sources().at(0);

    auto song = audio.DecodeClip(std::vector<std::uint8_t>{'o', 'g', 'g'});
    ASSERT_TRUE(song.ok());
    EXPECT_FALSE(audio.DecodeClip(std::vector<std::uint8_t>{'g', 'a', 'r', 'b', 'a', 'g', 'e'}).ok());
    // Empty data is refused without being scripted.
    EXPECT_FALSE(audio.DecodeClip({}).ok());

    source->Play();  // without a clip: nothing
    EXPECT_FALSE(source->IsPlaying());
    source->SetClip(*song);
    source->SetVolume(100.0F);
    source->Play();
    EXPECT_TRUE(source->IsPlaying());
    EXPECT_EQ(sim->ClipData(), "ogg");
    // The source returns the volume as it was set, while the effective one is clamped to the range
    // 0 to 1: 100 acts as 1, and -5 below acts as 0.
    EXPECT_EQ(source->Volume(), 100.0F);
    EXPECT_EQ(sim->EffectiveVolume(), 1.0F);
    sim->FinishPlayback();
    EXPECT_FALSE(source->IsPlaying());

    source->SetVolume(-5.0F);
    EXPECT_EQ(sim->EffectiveVolume(), 0.0F);
    source->Play();
    source->SetClip(nullptr);  // taking the clip away stops it
    EXPECT_FALSE(source->IsPlaying());

    // A destroyed source must leave the list by itself, otherwise the list would keep a dangling
    // pointer.
    source.reset();
    EXPECT_THAT(audio.Sources(), IsEmpty());
}

// ---- Asset packages ------------------------------------------------------------------------------

TEST(SimAssetPackageCacheTest, DownloadsOnceThenServesFromTheCache) {
    SimAssetPackageCache cache;
    const std::string url = "https://host/android/robot";
    // Two pumps complete this download: the first shows the listed progress of 0.5, the second
    // delivers the package.
    cache.Script(url, SimPackageAnswer::Assets({"robot"}, 2, {0.5F}));

    auto first = cache.LoadFromCacheOrDownload(url, 1);
    cache.Pump();
    EXPECT_EQ(first->Progress(), 0.5F);
    EXPECT_FALSE(cache.IsCached(url, 1));  // stored only when the download is complete
    cache.Pump();
    ASSERT_TRUE(first->Succeeded());
    EXPECT_TRUE(cache.IsCached(url, 1));
    // The version is part of the key, so holding version 1 says nothing about version 2.
    EXPECT_FALSE(cache.IsCached(url, 2));

    cache.Script(url, SimPackageAnswer::Failure("offline"));  // the cache must not need the network any more
    auto second = cache.LoadFromCacheOrDownload(url, 1);
    // A hit in the cache still needs a pump before it is done, but one is enough, against two for
    // the download.
    cache.Pump();
    EXPECT_TRUE(second->Succeeded());
    EXPECT_THAT(cache.Calls(), ElementsAre("Download " + url + " 1", "Cache " + url + " 1"));
}

TEST(SimAssetPackageCacheTest, FailedAndAbandonedDownloadsAreNotStored) {
    SimAssetPackageCache cache;
    cache.Script("https://host/broken", SimPackageAnswer::Failure("HTTP 404"));
    cache.Script("https://host/slow", SimPackageAnswer::Assets({"slow"}, 3));

    auto broken = cache.LoadFromCacheOrDownload("https://host/broken", 1);
    auto slow = cache.LoadFromCacheOrDownload("https://host/slow", 1);
    cache.Pump();
    // Dropped after one of its three pumps. The two pumps that follow would have finished and
    // stored it, had the request still counted.
    slow.reset();
    cache.Pump();
    cache.Pump();

    EXPECT_EQ(broken->ErrorText(), "HTTP 404");
    EXPECT_EQ(broken->Package(), nullptr);
    EXPECT_FALSE(cache.IsCached("https://host/broken", 1));
    EXPECT_FALSE(cache.IsCached("https://host/slow", 1));
}

TEST(SimAssetPackageCacheTest, AssetsByNameAndInstancesOutliveTheUnload) {
    SimAssetPackageCache cache;
    // Puts the package straight into the cache, so the load below needs neither a script nor a
    // download.
    cache.Store("https://host/pkg", 1, {"robot", "my model"});
    auto load = cache.LoadFromCacheOrDownload("https://host/pkg", 1);
    cache.Pump();
    auto package = load->Package();
    ASSERT_NE(package, nullptr);

    auto robot = package->LoadAsset("robot");
    ASSERT_TRUE(robot.ok());
    ASSERT_NE(*robot, nullptr);
    // Names are compared as they stand, with no percent-decoding, so this does not find "my
    // model". An unknown name is a successful result holding null, whereas an empty name is an
    // error.
    EXPECT_EQ(package->LoadAsset("my%20model").value(), nullptr);  // none of that name
    EXPECT_FALSE(package->LoadAsset("").ok());

    // The instance must keep its asset usable by itself: after the unload its name can still be
    // read, while the package refuses new loads.
    AssetInstance model = Instantiate(*robot);
    package->Unload();
    EXPECT_EQ(model.name, "robot(Clone)");
    EXPECT_EQ(model.asset->Name(), "robot");
    EXPECT_FALSE(package->LoadAsset("robot").ok());
    EXPECT_EQ(cache.UnloadedPackages(), 1);
}

TEST(SimAssetPackageCacheTest, UnscriptedOrEarlyRequestsFailLoudly) {
    SimAssetPackageCache cache;
    cache.SetReady(false);
    // The failure is settled when the request is made; turning the cache ready on the next line
    // does not revive it.
    auto early = cache.LoadFromCacheOrDownload("https://host/pkg", 1);
    cache.SetReady(true);
    auto unscripted = cache.LoadFromCacheOrDownload("https://host/unknown", 1);

    EXPECT_TRUE(early->Failed());
    EXPECT_EQ(unscripted->ErrorText(), "unscripted URL: https://host/unknown");
    EXPECT_THAT(cache.UnexpectedCalls(),
                ElementsAre("LoadFromCacheOrDownload before the cache is ready: https://host/pkg",
                            "download of an unscripted package: https://host/unknown"));
}

// ---- Gestures, device, renderer ------------------------------------------------------------------

TEST(SimGesturesTest, ScriptedFramesThenNoGesture) {
    SimGestures gestures;
    gestures.Pinch(1.5F);
    gestures.Twist(-30.0F);

    // Each scripted gesture takes a frame of its own. The twist is not merged into the pinch but
    // comes with the second poll, where the scale is a neutral 1.
    EXPECT_EQ(gestures.Poll(), (GestureDelta{1.5F, 0.0F}));
    EXPECT_EQ(gestures.Poll(), (GestureDelta{1.0F, -30.0F}));
    // Polling past the end of the script gives the neutral delta, not an error.
    EXPECT_EQ(gestures.Poll(), GestureDelta{});
}

TEST(SimDeviceTest, RecordsSettingsAndReportsUnscriptedPermissions) {
    SimDevice device(RuntimePlatform::Android);
    device.SetPermission("android.permission.CAMERA", true);
    SimUrlOpener opener;
    opener.SetAccepts(false);

    EXPECT_TRUE(device.HasPermission("android.permission.CAMERA"));
    // Two letters are swapped against the scripted name. The answer is false, as for a denied
    // permission, but the call is also recorded, which makes a mistyped name visible.
    EXPECT_FALSE(device.HasPermission("android.permission.CAMREA"));
    // Requesting a permission without a script is merely logged; it is the query above that counts
    // as unexpected.
    device.RequestPermission("android.permission.RECORD_AUDIO");
    device.SetSleepTimeout(kSleepTimeoutNever);
    device.SetScreenOrientation(ScreenOrientation::LandscapeLeft);

    EXPECT_THAT(device.UnexpectedCalls(),
                ElementsAre("HasPermission of an unscripted permission: android.permission.CAMREA"));
    EXPECT_THAT(device.PermissionRequests(), ElementsAre("android.permission.RECORD_AUDIO"));
    EXPECT_EQ(device.SleepTimeout(), -1);
    EXPECT_EQ(device.LockedOrientation(), ScreenOrientation::LandscapeLeft);
    // The opener records what it was asked to open even when it refuses, and an empty URL is no
    // exception.
    EXPECT_FALSE(opener.Open(""));
    EXPECT_THAT(opener.OpenedUrls(), ElementsAre(""));
}

TEST(NullRendererTest, ScreenIsOpaqueAtItsSize) {
    NullRenderer renderer({4, 2});
    renderer.RenderFrame();
    auto pixels = renderer.ReadScreenPixels();

    ASSERT_TRUE(pixels.ok());
    EXPECT_EQ(pixels->width, 4);
    // Four bytes for each of the 4 x 2 pixels make 32.
    EXPECT_EQ(pixels->pixels.size(), 4U * 2U * 4U);
    // Index 7 is the last byte of the second pixel, its alpha.
    EXPECT_EQ(pixels->pixels[7], 0xFF);
    EXPECT_EQ(renderer.FramesRendered(), 1U);
}

// ---- Capture -------------------------------------------------------------------------------------

// A real file for the gallery to copy, removed afterwards.
class GalleryTest : public ::testing::Test {
  protected:
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the test body copies it.
    void SetUp() override { std::ofstream(m_path) << "png"; }
    void TearDown() override { std::filesystem::remove(m_path); }

    std::string path() const { return m_path.string(); }

    SimGallerySaver gallery;

  private:
    // The process id keeps test processes running side by side from overwriting or deleting each
    // other's file.
    std::filesystem::path m_path =
        std::filesystem::temp_directory_path() / ("sheetlens-gallery-" + std::to_string(::getpid()) + ".png");
};

TEST_F(GalleryTest, NumbersCopiesPerNameWithoutOverwriting) {
    // The {0} in the name is replaced by a running number, so three equal saves give 1, 2 and 3
    // instead of one overwritten file.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gallery.SaveImage(path(), "GalleryAR", "My img {0}.png").value(),
                  GalleryPermission::Granted);
    }
    // Each name pattern is numbered by itself: the video becomes 1, not 4, although it shares the
    // album.
    gallery.SaveVideo(path(), "GalleryAR", "My video {0}.mp4").value();

    EXPECT_THAT(gallery.Album("GalleryAR"),
                ElementsAre("My img 1.png", "My img 2.png", "My img 3.png", "My video 1.mp4"));
}

TEST_F(GalleryTest, DeniedPermissionAndBadInputSaveNothing) {
    gallery.SetPermission(GalleryPermission::Denied);
    // A denial is a successful Result with the value Denied. The calls after it, with a missing
    // file, an empty album or a path in the name, are errors instead.
    EXPECT_EQ(gallery.SaveImage(path(), "GalleryAR", "My img {0}.png").value(), GalleryPermission::Denied);
    gallery.SetPermission(GalleryPermission::Granted);
    EXPECT_FALSE(gallery.SaveImage(path() + ".missing", "GalleryAR", "My img {0}.png").ok());
    EXPECT_FALSE(gallery.SaveImage(path(), "", "My img {0}.png").ok());
    EXPECT_FALSE(gallery.SaveImage(path(), "GalleryAR", "../My img {0}.png").ok());

    EXPECT_THAT(gallery.Album("GalleryAR"), IsEmpty());
    // The denied attempt is the first logged save, although nothing was put into the album.
    EXPECT_EQ(GalleryPermissionName(gallery.Saves().at(0).result), "Denied");
}

TEST(SimShareSheetTest, RecordsRequestsAndFailsWhenTold) {
    SimShareSheet sheet;
    EXPECT_TRUE(sheet.Share({"/data/PictureShare.png", "", ""}).ok());
    sheet.FailWith("cannot add media");
    // The failing request is recorded too, which is why it is found at index 1 below.
    EXPECT_EQ(sheet.Share({"/data/clip.mp4", "", ""}).error(), "cannot add media");
    EXPECT_EQ(sheet.Shared().at(1).filePath, "/data/clip.mp4");
}

TEST(SimRecordingTest, SamplesFromAnotherThreadShareTheClockAndCompletionFollowsClose) {
    SimRecordingService service;
    SimMicrophone microphone;
    service.SetWallTime(5'000);
    auto clock = service.CreateClock();
    std::string completedPath;
    auto recorder =
        service.CreateRecorder({648, 1404, 30, 44100, 1, 5'909'760, 3},
                               [&completedPath](const std::string& path) { completedPath = path; });
    ASSERT_TRUE(recorder.ok());
    auto source = service.CreateCameraFrameSource(**recorder, *clock);
    // This reading fixes the clock's zero at wall time 5000. Moving the wall time to 7000 later
    // makes the samples' timestamp 2000.
    EXPECT_EQ(clock->Timestamp(), 0);  // the first reading
    // The callback ignores the timestamp that comes with the samples, 123 in this test, and asks
    // the recorder's clock instead, so sound and picture share one time base.
    ASSERT_TRUE(microphone
                    .StartCapture(microphone.Devices().at(0), 44100, 1,
                                  [&](std::span<const float> samples, int, int, std::int64_t) {
                                      (*recorder)->CommitSamples(samples, clock->Timestamp());
                                  })
                    .ok());

    service.SetWallTime(7'000);
    std::thread capture([&microphone] {
        const float samples[4] = {0.1F, 0.2F, 0.3F, 0.4F};
        microphone.Deliver(samples, 48000, 2, 123);
    });
    // Joining before the next step puts the capture thread's writes ahead of all later reads, so
    // the test needs no lock of its own.
    capture.join();
    // The callback dereferences the recorder, so capture has to stop before the recorder is closed
    // and reset below.
    microphone.StopCapture();
    EXPECT_FALSE(microphone.Deliver({}, 44100, 1, 0));
    source->Close();
    EXPECT_FALSE(service.Complete(0, "/data/early.mp4"));  // not closed yet
    (*recorder)->Close();
    recorder->reset();  // completion still follows a destroyed, closed recorder
    // Completion comes from another thread and writes completedPath through the captured
    // reference. The join makes that string readable afterwards.
    std::thread encoder([&service] { service.Complete(0, "/data/rec1.mp4"); });
    encoder.join();

    auto recording = service.Recordings().at(0);
    EXPECT_EQ(recording->Settings().width, 648);
    // Counts single values, not frames per channel: four floats delivered as two channels still
    // count as 4.
    EXPECT_EQ(recording->SampleCount(), 4U);
    EXPECT_THAT(recording->SampleTimestamps(), ElementsAre(2'000));
    EXPECT_EQ(completedPath, "/data/rec1.mp4");
    EXPECT_EQ(service.OpenFrameSources(), 0);
    EXPECT_THAT(service.UnexpectedCalls(),
                ElementsAre("Complete of a recording that is not closed, or completed already"));
}

TEST(SimRecordingTest, CommitsAfterCloseAndRefusedSettingsAreReported) {
    SimRecordingService service;
    // The refusal lasts for one creation; the next call below gets a recorder without any reset.
    service.FailNextRecorder("odd frame size");
    EXPECT_EQ(service.CreateRecorder({675, 1404, 30, 44100, 1, 5'909'760, 3}, nullptr).error(),
              "odd frame size");

    auto recorder = service.CreateRecorder({648, 1404, 30, 44100, 1, 5'909'760, 3}, nullptr);
    ASSERT_TRUE(recorder.ok());
    (*recorder)->Close();
    const float samples[1] = {0.0F};
    (*recorder)->CommitSamples(samples, 1);
    (*recorder)->Close();

    // Both late calls are tolerated and recorded in order. The late sample is also dropped, as the
    // count of 0 shows.
    EXPECT_THAT(service.UnexpectedCalls(),
                ElementsAre("CommitSamples after Close", "Close of a closed recorder"));
    EXPECT_EQ(service.Recordings().at(0)->SampleCount(), 0U);
}

// ---- Camera service ----------------------------------------------------------------------------------

TEST(CameraService, HandsOutEachSourceFrameForOneEngineFrameAndClosesOnRequest) {
    // The function passed in serves Open. Use puts a ready-made source in place without going
    // through it.
    CameraService camera(OpenSimCameraSource);
    EXPECT_FALSE(camera.IsOpen());
    EXPECT_EQ(camera.Frame(1), nullptr);

    auto source = std::make_unique<SimCameraSource>(2);
    // Taken before the move, because the camera owns the source afterwards. It must not be used
    // once the camera has let that source go.
    SimCameraSource& pulled = *source;
    camera.Use(std::move(source));
    const CameraFrame* first = camera.Frame(1);
    ASSERT_NE(first, nullptr);
    // Asking again within the same engine frame gives the same picture and does not pull the
    // source.
    EXPECT_EQ(camera.Frame(1), first);
    EXPECT_EQ(first->index, 0);
    // A skipped engine frame skips no camera frame: frames are taken when asked for.
    const CameraFrame* second = camera.Frame(5);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->index, 1);
    EXPECT_EQ(second->image.pixels[0], 1);
    // Handing out the last picture does not end the camera; the end is noticed only when a further
    // pull finds nothing.
    EXPECT_FALSE(camera.Ended());
    // The third pull meets the end. The request for frame 7 does not pull again, so the count
    // below is 3 although four different engine frames were asked for.
    EXPECT_EQ(camera.Frame(6), nullptr);
    EXPECT_EQ(camera.Frame(7), nullptr);
    EXPECT_TRUE(camera.Ended());
    EXPECT_EQ(camera.EndReason(), "end of sim camera");
    EXPECT_EQ(pulled.pulls(), 3);
    EXPECT_EQ(camera.FramesDelivered(), 2);

    // Opening anew forgets the ended source; a kind the factory refuses leaves the camera closed.
    for (const CameraSourceKind kind :
         {CameraSourceKind::Webcam, CameraSourceKind::File, CameraSourceKind::Synthetic}) {
        camera.Use(std::make_unique<SimCameraSource>(1));
        CameraSettings settings;
        settings.kind = kind;
        // The earlier source is given up even though the new one cannot be opened, so a failed
        // Open does not leave the old camera running.
        EXPECT_FALSE(camera.Open(settings).ok());
        EXPECT_FALSE(camera.IsOpen());
        EXPECT_FALSE(camera.Ended());
    }
    camera.Use(std::make_unique<SimCameraSource>(1));
    // Default settings succeed without opening anything, so ok() here does not mean that there is
    // a camera; IsOpen has to be asked.
    EXPECT_TRUE(camera.Open(CameraSettings{}).ok());
    EXPECT_FALSE(camera.IsOpen());
    camera.Use(std::make_unique<SimCameraSource>(1));
    camera.Close();
    EXPECT_EQ(camera.Frame(8), nullptr);
}

}  // namespace
}  // namespace sheetlens
