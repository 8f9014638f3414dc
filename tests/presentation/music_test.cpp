/*
 * Plays a row's audio on simulated downloads and a simulated audio source. Show() sends the
 * content through dispatch; the presenter then either fetches the link, plays it and stores the
 * bytes, or reads the stored file through its file URL. Both routes use the download service, so
 * tests script cached files as well as server links before they call Show(). A row that also has a
 * video only leaves the audio waiting until a preload or another request starts it.
 */
#include "presentation/manage_music.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/internet_connection.h"
#include "content_cache/manage_loaders.h"
#include "engine/ui.h"
#include "platform/files.h"
#include "platform/sim/sim_platform.h"
#include "platform/storage_layout.h"
#include "presentation/audio_source_component.h"
#include "presentation/content_metadata.h"
#include "presentation/parse_data.h"
#include "presentation_scene.h"

namespace sheetlens {
namespace {

// The last path piece, song.mp3, becomes the name of the file in the cache.
constexpr const char* kSongUrl = "https://cdn.test/audio/song.mp3";
constexpr const char* kFailedLine = "WWW download had an error/ check internet connection";

// Owns a task the way the video presenter owns the preload it runs.
class TaskHost final : public ComponentOf<TaskHost> {};

// A volume of 1 is already full gain; larger values are kept but sound no louder.
ContentMetadata AudioContent(std::string url, float volume = 1) {
    ContentMetadata content;
    content.audio.url = std::move(url);
    content.audio.volume = volume;
    return content;
}

// The answer completes after the given number of pumps. Progress steps are used one per pump, and
// the last one holds when the list is shorter than the download.
SimResponse Bytes(std::string_view text, int pumpsUntilDone = 1, std::vector<float> progress = {}) {
    SimResponse response = SimResponse::Text(text);
    response.pumpsUntilDone = pumpsUntilDone;
    response.progressSteps = std::move(progress);
    return response;
}

// Dispatch, the audio presenter with its audio source, the loading indicators and the retry panel.
// Unscripted downloads fail the test.
class MusicTest : public testing::PresentationScene {
  protected:
    MusicTest() {
        FailUnscriptedDownloads();
        Build([this] {
            SceneObject& presenter = engine.CreateObject("manageMusic");
            // Looping is set on the source while the scene is built, and the first playback test
            // reads it back to show that the presenter leaves it on.
            presenter.AddComponent<AudioSourceComponent>().loop = true;
            music = &presenter.AddComponent<manageMusic>();
        });
    }

    void Show(const ContentMetadata& content) { dispatch->parseMetadata(WriteContentMetadata(content)); }

    // A file left in the cache by an earlier run, with the file URL that reads it.
    void PutInCache(const std::string& name, std::string_view content) {
        // The assertion stops this helper at once if the file cannot be written, so no script is
        // added for a file that is not there.
        ASSERT_TRUE(engine.platform().files->WriteText(CacheFile(name), content).ok());
        // The presenter reads a cached file as a download of its file URL. Without this script the
        // read would count as an unscripted download and fail the test.
        sim.downloads->Script(FileUrl(CacheFile(name)), Bytes(content, 3));
    }

    SimAudioSource& Source() const { return *sim.audio->Sources().front(); }
    // Two seconds outlast the slowest audio scripted here, which needs 60 pumps.
    void RunToEnd() { StepFor(2.0); }

    manageMusic* music = nullptr;
};

TEST_F(MusicTest, AudioOnlyMarkerDownloadsAndStoresFirstThenPlaysFromTheCacheWithoutNetwork) {
    // Twenty pumps last about a third of a second, so the check at 0.15 s finds the load
    // unfinished. The report at 0.1 s still shows 0.25, because the single step holds.
    sim.downloads->Script(kSongUrl, Bytes("song bytes", 20, {0.25F}));
    Show(AudioContent(kSongUrl, 0.5F));
    StepFor(0.15);
    EXPECT_TRUE(busy->activeSelf());
    EXPECT_FLOAT_EQ(slider->value(), 0.25F);
    EXPECT_EQ(Source().Clip(), nullptr);

    RunToEnd();
    const std::string path = CacheFile("song.mp3");
    EXPECT_EQ(Source().ClipData(), "song bytes");
    EXPECT_TRUE(Source().IsPlaying());
    EXPECT_TRUE(Source().Loops());
    EXPECT_FALSE(busy->activeSelf());
    EXPECT_EQ(ReadCache("song.mp3"), "song bytes");
    const int check = Line("Check Cache Path: " + path);
    const int fetch = Line("DOWNLOAD Audio from SERVER: " + std::string(kSongUrl));
    const int played = Line("Audio Downloaded from Server.  Playing: song.mp3");
    const int saved = Line("Audio File Saved to Cache." + path);
    EXPECT_LT(Line("Get Music..."), check);
    EXPECT_LT(check, fetch);
    EXPECT_LT(fetch, played);
    // The clip is already playing when the file is written, so a listener does not wait for the
    // store.
    EXPECT_LT(played, saved);

    // The second recognition reads the stored file; the server is not asked again.
    sim.network->Set(false);
    // Replaces the earlier answer: if the server were asked again, the request would fail instead
    // of quietly giving the same bytes.
    sim.downloads->Script(kSongUrl, SimResponse::Failure("offline"));
    sim.downloads->Script(FileUrl(path), Bytes("song bytes", 3));
    logged->Clear();
    Show(AudioContent(kSongUrl, 0.5F));
    RunToEnd();
    EXPECT_EQ(sim.downloads->StartedUrls().back(), FileUrl(path));
    EXPECT_EQ(Source().ClipData(), "song bytes");
    EXPECT_TRUE(Source().IsPlaying());
    EXPECT_FALSE(busy->activeSelf());
    EXPECT_LT(Line("LOAD Audio from CACHE: " + path),
              Line("Audio Loaded from CACHE. Playing: file://" + path));
    EXPECT_EQ(logged->CountContaining("DOWNLOAD Audio from SERVER"), 0);
}

TEST_F(MusicTest, ProgressIsReportedEveryTenthOfASecondWhileTheAudioLoads) {
    // The progress climbs by a hundredth every frame, so each report shows when it was made.
    std::vector<float> steps;
    for (int i = 1; i <= 60; ++i) {
        steps.push_back(static_cast<float>(i) / 100.0F);
    }
    sim.downloads->Script(kSongUrl, Bytes("song", 60, steps));
    Show(AudioContent(kSongUrl));

    std::vector<double> reportedAt;
    float shown = slider->value();
    // Stops short of the full second the 60 pumps take, so the reset of the bar at the end of the
    // load is not counted as a report.
    while (engine.time().time < 0.95) {
        Step();
        if (slider->value() != shown) {
            shown = slider->value();
            reportedAt.push_back(engine.time().time);
        }
    }
    // One report each tenth of a second gives nine by 0.95 s; one more or less is allowed for
    // where the frames fall.
    ASSERT_GE(reportedAt.size(), 8U);
    ASSERT_LE(reportedAt.size(), 10U);
    for (std::size_t i = 1; i < reportedAt.size(); ++i) {
        // A report can land only on a frame, so a gap may miss 0.1 s by up to one frame of 1/60 s.
        EXPECT_NEAR(reportedAt[i] - reportedAt[i - 1], 0.1, 1.0 / 60 + 1e-6) << "report " << i;
    }
}

TEST_F(MusicTest, TheRowVolumeIsClampedToZeroToAHundredAndPlaysAsALinearGain) {
    PutInCache("song.mp3", "cached song");
    // The row value is clamped to 0..100 and stored, and the gain then stops at 1. So 150 is
    // applied as 100 and heard as 1, 80 also sounds like 1, and 0.5 is heard as 0.5. A volume of 0
    // still plays, silently.
    const struct {
        float row;
        float applied;
        float heard;
    } cases[] = {
        {150, 100, 1}, {100, 100, 1}, {80, 80, 1}, {1, 1, 1}, {0.5F, 0.5F, 0.5F}, {0, 0, 0}, {-5, 0, 0},
    };
    for (const auto& c : cases) {
        Show(AudioContent(kSongUrl, c.row));
        RunToEnd();
        EXPECT_FLOAT_EQ(music->volume, c.applied) << c.row;
        EXPECT_FLOAT_EQ(Source().Volume(), c.applied) << c.row;
        EXPECT_FLOAT_EQ(Source().EffectiveVolume(), c.heard) << c.row;
        EXPECT_TRUE(Source().IsPlaying()) << c.row;
    }
}

TEST_F(MusicTest, AVideoDefersTheAudioWhichThenPlaysAtTheRowVolume) {
    ContentMetadata content = AudioContent(kSongUrl, 0.25F);
    // No video presenter exists in this scene, so nothing picks the waiting audio up until the
    // test does so itself.
    content.video.url = "https://cdn.test/videos/clip.mp4";
    Show(content);
    RunToEnd();
    EXPECT_EQ(logged->Count("Get Music..."), 1);
    // The flag marks audio that is waiting for a video; the link is kept beside it.
    EXPECT_TRUE(music->music);
    EXPECT_EQ(music->MusicURL, kSongUrl);
    EXPECT_TRUE(sim.downloads->StartedUrls().empty());
    EXPECT_EQ(Source().Clip(), nullptr);

    // The video's cache step runs the preload as a task of its own presenter.
    sim.downloads->Script(kSongUrl, Bytes("song bytes"));
    auto& host = engine.CreateObject("VideoStandIn").AddComponent<TaskHost>();
    host.StartTask(music->PreloadMusic(kSongUrl));
    RunToEnd();
    EXPECT_EQ(Source().ClipData(), "song bytes");
    EXPECT_TRUE(Source().IsPlaying());
    // PreloadMusic() is given only the link, so this volume was remembered from the row when the
    // audio was deferred.
    EXPECT_FLOAT_EQ(Source().Volume(), 0.25F);

    // A further getMusic while deferred plays at once, and an unload ends the deferral.
    dispatch->unloadAll();
    EXPECT_FALSE(music->music);
    // The preload has stored the song by now, so the next play reads the file and needs its file
    // URL scripted.
    sim.downloads->Script(FileUrl(CacheFile("song.mp3")), Bytes("song bytes"));
    Show(content);
    // Show() has already made the first request, which was deferred. This second one finds the
    // flag set and plays without waiting for a video.
    music->getMusic(kSongUrl);
    RunToEnd();
    EXPECT_EQ(Source().ClipData(), "song bytes");
    EXPECT_TRUE(Source().IsPlaying());
}

TEST_F(MusicTest, AFailedOrRefusedDownloadShowsTheRetryPanelKeepsTheBusyIndicatorAndStoresNothing) {
    const struct {
        const char* url;
        SimResponse response;
        const char* error;
        bool started;
    } cases[] = {
        {kSongUrl, SimResponse::Failure("connection reset"), "connection reset", true},
        {kSongUrl, SimResponse::Text("not found", 404), "HTTP 404", true},
        {"file:///etc/song.mp3", {}, "link refused", false},
        {"ftp://cdn.test/song.mp3", {}, "link refused", false},
    };
    for (const auto& c : cases) {
        // Refused links get no script, so starting a download for one would fail through the hook
        // as well as through the count below.
        if (c.started) {
            sim.downloads->Script(c.url, c.response);
        }
        repeatPanel->SetActive(false);
        logged->Clear();
        const std::size_t startedBefore = sim.downloads->StartedUrls().size();
        Show(AudioContent(c.url));
        RunToEnd();
        EXPECT_TRUE(repeatPanel->activeSelf()) << c.url;
        EXPECT_EQ(logged->Count(std::string(kFailedLine) + c.error), 1) << c.url;
        // The indicator stays on after a failure, unlike after an unload or after bytes that do
        // not decode.
        EXPECT_TRUE(busy->activeSelf()) << c.url;
        EXPECT_EQ(Source().Clip(), nullptr) << c.url;
        EXPECT_FALSE(Cached("song.mp3")) << c.url;
        EXPECT_EQ(sim.downloads->StartedUrls().size() - startedBefore, c.started ? 1U : 0U) << c.url;
    }
}

TEST_F(MusicTest, TheCacheNameIsTheWholeLastPieceOrAStableNameForALinkWithout) {
    // The query stays part of the file name. A link ending in a slash has an empty last piece, so
    // AudioCacheName() supplies a name that is the same each time for the same link.
    const struct {
        std::string url;
        std::string name;
    } cases[] = {
        {"https://cdn.test/a/song.mp3?dl=1", "song.mp3?dl=1"},
        {"https://cdn.test/a/", AudioCacheName("https://cdn.test/a/")},
    };
    for (const auto& c : cases) {
        sim.downloads->Script(c.url, Bytes("bytes of " + c.url));
        Show(AudioContent(c.url));
        RunToEnd();
        EXPECT_EQ(ReadCache(c.name), "bytes of " + c.url) << c.url;
        EXPECT_EQ(music->MusicFileName, c.name);
    }
    EXPECT_FALSE(AudioCacheName("https://cdn.test/a/").empty());
}

TEST_F(MusicTest, BytesThatDoNotDecodeAreNotPlayedNorStored) {
    sim.downloads->Script(kSongUrl, Bytes("<html>login</html>"));
    // The download itself succeeds here; it is the audio source that turns the bytes down, which
    // has to happen before anything is stored.
    sim.audio->RefuseBytes("<html>login</html>");
    Show(AudioContent(kSongUrl));
    RunToEnd();
    EXPECT_EQ(Source().Clip(), nullptr);
    EXPECT_FALSE(Cached("song.mp3"));
    EXPECT_FALSE(busy->activeSelf());
    EXPECT_EQ(logged->CountContaining("Audio could not be decoded: " + std::string(kSongUrl)), 1);
    EXPECT_EQ(logged->CountContaining("Audio File Saved to Cache."), 0);
}

TEST_F(MusicTest, UnloadingDuringADownloadAbandonsItAndWritesNothing) {
    sim.downloads->Script(kSongUrl, Bytes("song bytes", 60));
    Show(AudioContent(kSongUrl));
    // Ten of 60 pumps have run, so the unload meets a download that is still going.
    Step(10);
    dispatch->unloadAll();
    RunToEnd();
    EXPECT_EQ(sim.downloads->AbandonedUrls(), std::vector<std::string>{kSongUrl});
    EXPECT_FALSE(Cached("song.mp3"));
    EXPECT_EQ(Source().Clip(), nullptr);
    EXPECT_FALSE(busy->activeSelf());
}

TEST_F(MusicTest, UnloadingWhileNothingPlaysOnlyLogsAndResetsTheBusyIndicator) {
    // Indicator and bar are set by hand, because with no load running only unloadMusic() can be
    // what resets them.
    busy->SetActive(true);
    loaders->ContentProgress(0.5F);
    music->unloadMusic();
    EXPECT_EQ(logged->Count("Pause Music"), 1);
    EXPECT_FALSE(busy->activeSelf());
    EXPECT_FLOAT_EQ(slider->value(), 0);
    EXPECT_EQ(Source().Clip(), nullptr);
    EXPECT_FALSE(music->music);
    EXPECT_TRUE(sim.downloads->StartedUrls().empty());
}

TEST_F(MusicTest, UnloadStopsThePlayingClip) {
    PutInCache("song.mp3", "cached song");
    Show(AudioContent(kSongUrl));
    RunToEnd();
    ASSERT_TRUE(Source().IsPlaying());
    dispatch->unloadAll();
    EXPECT_FALSE(Source().IsPlaying());
    EXPECT_EQ(Source().Clip(), nullptr);
}

}  // namespace
}  // namespace sheetlens
