// The presenters of the main scene on the real media backends: asset packages from a local server into
// the package cache and onto the model root, and a video-hosting link through the resolver program to
// the player.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/internet_connection.h"
#include "engine/ui.h"
#include "main_scene.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "platform/storage_layout.h"
#include "platform/switchable_network.h"
#include "presentation/manage_model.h"
#include "presentation/model_view.h"
#include "presentation/parse_data.h"
#include "settings.h"
#include "support/asset_package_builder.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

namespace builder = ::sheetlens::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Plays marker rows through the main scene on the desktop backends, with a local HTTP server in
// place of remote hosts. Start builds the platform and the engine, loads the scene and finds the
// dispatcher; a test then hands the dispatcher a row and ticks the engine until the scene or the
// log shows the outcome. Downloads and decoding advance between ticks, so a result has to be
// waited for and cannot be read straight after the dispatch. The tests share the temporary data
// directory, the server, the switchable network and the log sink through the fixture, which is
// made anew for each test.
std::vector<std::string> ChildNames(const SceneObject& object) {
    std::vector<std::string> names;
    for (const auto& child : object.children()) {
        names.push_back(child->name());
    }
    return names;
}

class MediaSceneTest : public ::testing::Test {
  protected:
    // Must run before the helpers that use the engine or the dispatcher. The caller's settings are
    // taken by value and the fields below overwritten, so a test sets just what it cares about,
    // such as the resolver command.
    void Start(AppSettings settings) {
        settings.recipe.dataDirectory = (dir.path() / "data").string();
        settings.recipe.network = NetworkMode::Off;  // keeps the catalog loader at its start-up panel
        settings.recipe.video.lockstep = true;
        // Set before the platform is made, because a resolver that cannot be run is reported
        // during start-up and a test looks for that report right after Start. The line is a view,
        // so its text is copied into the vector.
        settings.recipe.onError = [this](std::string_view line) { backendErrors.emplace_back(line); };
        auto made = MakeDesktopPlatform(settings.recipe);
        ASSERT_TRUE(made) << made.error();
        // Taken before the platform is moved into the engine. The move hands over ownership but
        // leaves the network object where it is, so this plain pointer stays good while the engine
        // keeps it.
        network = dynamic_cast<SwitchableNetwork*>(made->network.get());
        engine = std::make_unique<Engine>(std::move(made).value());
        // Added before the scene is loaded, so that messages from the loading are caught too.
        engine->log().AddSink(logged);
        engine->RegisterScene(kMainSceneName, [](Engine& e) { BuildMainScene(e, MainSceneOptions{}); });
        engine->LoadScene(kMainSceneName);
        Tick();
        dispatch = engine->FindObjectOfType<parseData>();
        ASSERT_NE(dispatch, nullptr);
        // The first tick has already run with the network off, so the start-up panel has been
        // reached; from here on the rows can download.
        network->Force(true);
    }
    void TearDown() override {
        // The engine is null when Start stopped at a platform that could not be made.
        if (engine) {
            engine->UnloadScene();
        }
    }
    void Tick() {
        engine->Tick(1.0 / 60);
        // Real transfers and decoders need real time to make progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The condition is tested before each tick and once more at the end, so one that already holds
    // costs no tick and one met by the last tick still counts. It must not have side effects. The
    // default 3000 frames are 50 seconds of scene time but can pass in little more than 3 real
    // seconds.
    bool TickUntil(const std::function<bool()>& done, int frames = 3000) {
        for (int i = 0; i < frames && !done(); ++i) {
            Tick();
        }
        return done();
    }
    SceneObject* ModelRoot() { return engine->Find("CloudImageTarget", IncludeInactive::Yes); }
    SceneObject* RetryPanel() { return engine->FindObjectOfType<InternetConnection>()->RepeatDownload; }
    std::string Serve(const std::string& path, const builder::Bytes& bytes) {
        server.ServeBody(path, std::string(bytes.begin(), bytes.end()));
        return server.Url(path);
    }
    // Dispatches a row with only this package link and waits until a model is shown or retry is offered.
    void ShowModel(const std::string& url) {
        // Both ways of ending the wait below are reset first; a retry panel left open by an
        // earlier package would end it at once.
        dispatch->unloadAll();
        RetryPanel()->SetActive(false);
        MarkerRowContent row;
        row.AssetBundleURL = url;
        row.AssetScaleX = row.AssetScaleY = row.AssetScaleZ = 1;
        dispatch->parseSpreadsheetMetadata(row);
        // A destroyed object can stay among the children for a while, so children waiting for
        // destruction do not count as the new model. A timeout is not reported here: the caller's
        // checks on the model or the panel find it.
        TickUntil([&] {
            const auto& shown = ModelRoot()->children();
            return std::any_of(shown.begin(), shown.end(),
                               [](const auto& child) { return !child->destroyPending(); }) ||
                   RetryPanel()->activeSelf();
        });
    }
    // The directory is listed in no particular order, so compare the number of names or sort them
    // first.
    std::vector<std::string> CachedPackages() const {
        std::vector<std::string> names;
        const auto folder = dir.path() / "data" / "asset-packages";
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Members are destroyed in reverse order, so the engine goes before the server and the
    // directory it works with.
    builder::TempDir dir;
    builder::LocalHttpServer server;
    std::unique_ptr<Engine> engine;
    SwitchableNetwork* network = nullptr;
    std::shared_ptr<MemoryLogSink> logged = std::make_shared<MemoryLogSink>();
    std::vector<std::string> backendErrors;
    parseData* dispatch = nullptr;
};

TEST_F(MediaSceneTest, PackagesBecomeModelsWithTheirNodesHostileOnesAreRefusedAndTheCacheServesOffline) {
    Start({});
    builder::Bytes png =
        PngJpegPictureCodec().EncodePng(Image{2, 2, PixelFormat::Rgba8, builder::Bytes(16, 90)}).value();
    const builder::GridModel whale{40, "WhaleBody", png};
    const builder::GridModel reef{12, "ReefRock", png};
    // The buffer and picture names given here must match the archive entries below, since the
    // document refers to its side files by name.
    const builder::GltfDocument reefDocument = builder::GridGltf(reef, "Reef.bin", "Reef.png");
    builder::GltfDocument broken = builder::GridGltf(whale, "", "");
    // The accessor now claims 1048576 elements, while the binary data is still that of a
    // 40-triangle grid, so a loader that trusted the count would read beyond the buffer.
    broken.json["accessors"][3]["count"] = 1 << 20;

    const std::string whaleUrl =
        Serve("/packages/Whale", builder::ZipArchive({{"Whale.glb", builder::GridGlb(whale)}}));
    const std::string reefUrl = Serve(
        "/packages/Reef", builder::ZipArchive({{"Reef.gltf", builder::TextBytes(reefDocument.json.dump())},
                                               {"Reef.bin", reefDocument.bin},
                                               {"Reef.png", png}}));
    // The entry name climbs out of the folder it would be unpacked into.
    const std::string slipUrl =
        Serve("/packages/Slip", builder::ZipArchive({{"../Slip.glb", builder::GridGlb(whale)}}));
    const std::string brokenUrl =
        Serve("/packages/Broken", builder::ZipArchive({{"Broken.glb", builder::Glb(broken)}}));

    ShowModel(whaleUrl);
    SceneObject* model = engine->Find("Whale", IncludeInactive::Yes);
    ASSERT_NE(model, nullptr) << "retry offered: " << RetryPanel()->activeSelf();
    EXPECT_EQ(model->parent(), ModelRoot());
    EXPECT_THAT(ChildNames(*model), ElementsAre("WhaleBody"));
    SceneObject* grid = engine->Find("Grid", IncludeInactive::Yes);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->parent()->name(), "WhaleBody");
    ASSERT_NE(grid->GetComponent<ModelView>(), nullptr);
    const ModelView& view = *grid->GetComponent<ModelView>();
    EXPECT_EQ(view.mesh, 0);
    // 40 triangles with 3 indices each make 120.
    EXPECT_EQ(view.asset->Model()->meshes[0].primitives[0].indices.size(), 40U * 3U);
    EXPECT_EQ(grid->transform().localScale, glm::vec3(2));

    ShowModel(reefUrl);
    EXPECT_EQ(engine->Find("Whale", IncludeInactive::Yes), nullptr);  // the unload destroyed it
    ASSERT_NE(engine->Find("Reef", IncludeInactive::Yes), nullptr);
    EXPECT_THAT(ChildNames(*engine->Find("Reef", IncludeInactive::Yes)), ElementsAre("ReefRock"));

    for (const auto& [url, error] : {std::pair{slipUrl, "is refused"}, std::pair{brokenUrl, "reads past"}}) {
        SCOPED_TRACE(url);
        ShowModel(url);
        EXPECT_TRUE(RetryPanel()->activeSelf());
        // The unload at the start of ShowModel removed the previous model, and a refused package
        // must put nothing in its place.
        EXPECT_TRUE(ModelRoot()->children().empty());
        EXPECT_GT(logged->CountContaining(error), 0);
    }
    EXPECT_EQ(CachedPackages().size(), 2U);  // the two good packages and nothing of the others

    // The second recognition, without network: from the cache.
    network->Force(false);
    // With the body gone from the server as well, a request that slipped past the switched-off
    // network could not supply the model.
    server.Clear("/packages/Whale");
    ShowModel(whaleUrl);
    ASSERT_NE(engine->Find("Whale", IncludeInactive::Yes), nullptr);
    EXPECT_NE(engine->Find("Grid", IncludeInactive::Yes), nullptr);
    EXPECT_FALSE(RetryPanel()->activeSelf());
}

TEST_F(MediaSceneTest, AResolverListLeadsToTheBestStreamPlaying) {
    const std::string videos = std::string(SHEETLENS_FIXTURES) + "/video/";
    server.ServeDirectory("/streams", videos);
    AppSettings settings;
    // The first word is the program and the rest are its arguments. The stream that should win is
    // the second address, so simply taking the first would fail the test.
    settings.recipe.videoLinkResolver = std::vector<std::string>{
        std::string(SHEETLENS_FIXTURES) + "/resolver/fake_resolver", "list",
        server.Url("/streams/packed_alpha.mp4"), server.Url("/streams/counted_30fps.mp4")};
    Start(settings);
    EXPECT_THAT(backendErrors, ::testing::Not(::testing::Contains(HasSubstr("video link resolver"))));

    MarkerRowContent row;
    row.VideoURL = "https://youtu.be/abc123";
    row.VideoScale = 1;
    dispatch->parseSpreadsheetMetadata(row);
    auto* plane = engine->Find("VideoPlane", IncludeInactive::Yes)->GetComponent<TextureView>();
    ASSERT_TRUE(TickUntil([&] { return plane->texture && !plane->texture->image.empty(); }));

    EXPECT_TRUE(logged->Contains("YOUTUBE URL (PATH): " + server.Url("/streams/counted_30fps.mp4")));
    EXPECT_EQ(plane->texture->width(), 64);  // the 480 stream, not the 240 one
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "abc123.mp4"));
    // Tick passes 1/60 s to the engine however long it really takes, so ten ticks are 1/6 s of
    // scene time, in which a 30 fps file moves on by 5 pictures.
    const auto revision = plane->texture->revision;
    for (int i = 0; i < 10; ++i) {
        Tick();
    }
    EXPECT_EQ(plane->texture->revision, revision + 5);  // a 30 fps file at 60 app frames a second
}

// Answers with status 200 that are not videos never take the video's cache name; a real one does.
TEST_F(MediaSceneTest, ADownloadedVideoIsCachedOnlyIfThePlayerOpensIt) {
    // The length is given because the text holds zero bytes, at which a plain C string would end:
    // 4 + 8 + 4 + 8 = 24. The literal is split after \x18 because the f of ftyp is a hex digit and
    // would be read as part of the escape. The start looks like an MP4 file and the rest is
    // filler, so a look at the first bytes or the content type is not enough to refuse it.
    std::string junk = std::string(
                           "\0\0\0\x18"
                           "ftypisom\0\0\x02\0isomiso2",
                           24) +
                       std::string(4000, '\x5a');
    server.ServeBody("/clips/junk.mp4", junk, "video/mp4");
    server.ServeBody("/clips/page.mp4", "<html><body>Quota exceeded</body></html>", "text/html");
    server.ServeDirectory("/videos", std::string(SHEETLENS_FIXTURES) + "/video");
    Start({});

    const struct {
        std::string url;
        bool cached;
    } cases[] = {
        {server.Url("/clips/junk.mp4"), false},
        {server.Url("/clips/page.mp4"), false},
        {server.Url("/videos/counted_30fps.mp4"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        dispatch->unloadAll();
        MarkerRowContent row;
        row.VideoURL = c.url;
        row.VideoScale = 1;
        dispatch->parseSpreadsheetMetadata(row);
        const std::string name = VideoCacheName(c.url);
        // This line is logged for refused downloads too, so it marks the end of the attempt and
        // not its success. The log is not cleared between cases; the wait works because the cache
        // names differ.
        ASSERT_TRUE(TickUntil([&] { return logged->Contains("Downloaded. Starting: " + name); }));
        EXPECT_EQ(std::filesystem::exists(dir.path() / "data" / name), c.cached);
        EXPECT_EQ(
            logged->CountContaining("Video not cached, the download does not open as a video: " + c.url),
            c.cached ? 0 : 1);
    }
    // Nothing of the refused downloads is left under another name either.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "data")) {
        // Folders such as the package cache are passed over. The search below is for part of a
        // name, so a leftover with an added prefix or suffix is found as well.
        if (entry.is_regular_file()) {
            files.push_back(entry.path().filename().string());
        }
    }
    EXPECT_THAT(files, ::testing::Not(::testing::Contains(HasSubstr("junk"))));
    EXPECT_THAT(files, ::testing::Not(::testing::Contains(HasSubstr("page"))));
}

TEST_F(MediaSceneTest, WithoutAResolverAHostedLinkIsNotReportedAsANetworkFailure) {
    AppSettings settings;
    settings.recipe.videoLinkResolver = std::vector<std::string>{"/nonexistent/resolver"};
    Start(settings);
    EXPECT_THAT(backendErrors, ::testing::Contains(
                                   HasSubstr("video link resolver \"/nonexistent/resolver\" cannot be run")));

    MarkerRowContent row;
    row.VideoURL = "https://youtu.be/abc123";
    dispatch->parseSpreadsheetMetadata(row);
    // As with a refused download, this line appears although no video was obtained; the checks
    // after it tell which failure was reported.
    ASSERT_TRUE(TickUntil([&] { return logged->Contains("Downloaded. Starting: abc123.mp4"); }));
    EXPECT_TRUE(logged->Contains("no video link resolver configured"));
    // The retry panel is offered all the same, but the log must blame the absent resolver and not
    // the connection.
    EXPECT_EQ(logged->CountContaining("check internet connection"), 0);
    EXPECT_TRUE(RetryPanel()->activeSelf());
}

}  // namespace
}  // namespace sheetlens
