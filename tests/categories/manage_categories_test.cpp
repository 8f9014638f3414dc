/*
 * Exercises the category list from table rows to finished items, and from a clicked item to its
 * details view, on a simulated platform with scripted downloads, a manual clock and a temporary
 * data directory. Most tests build the scene with the loader held still, put rows into its table
 * and call the manager, which reads them and builds the items over the following frames. The tests
 * then inspect the item objects, the cached files, the preferences and the order of log lines. One
 * test instead runs the whole catalog road from local files. Frames must be stepped after a build
 * is requested, because its work starts only after a short wait.
 */
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/get_spreadsheet_data.h"
#include "catalog/internet_connection.h"
#include "catalog/metadata.h"
#include "categories/manage_categories.h"
#include "content_cache/download_content.h"
#include "content_cache/manage_loaders.h"
#include "engine/engine.h"
#include "engine/ui.h"
#include "platform/sim/sim_platform.h"
#include "presentation/open_website.h"
#include "support/temp_dir.h"
#include "tracking/generate_trackers.h"
#include "tracking/image_target_controller.h"

namespace sheetlens {
namespace {

CategoryMetadata Row(int id, const std::string& title, std::string imageUrl) {
    CategoryMetadata row;
    row.ID = id;
    row.Category = title;
    row.Description = "All about " + title;
    row.ImageURL = std::move(imageUrl);
    row.DownloadButtonName = "Fetch " + title;
    row.URLButtonName = "Visit " + title;
    row.URL = "https://example.org/" + title;
    return row;
}

// The last value stands for a missing file as well as for bytes that are neither of the two
// formats.
enum class Encoded { Png, Jpeg, NotStored };

// Lets the wall clock run on by `secondsPerItem` whenever an item is created, as building one costs.
class ItemCostSink final : public LogSink {
  public:
    // The clock is held by reference and must outlive the sink.
    ItemCostSink(ManualClock& clock, double secondsPerItem)
        : m_clock(clock), m_secondsPerItem(secondsPerItem) {}
    void Write(const LogLine& line) override {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The build writes one such line for each item, which makes it the hook for charging
        // that item's time.
        if (line.text.rfind("Cat: ", 0) == 0) {
            m_clock.Advance(m_secondsPerItem);
        }
    }

  private:
    ManualClock& m_clock;
    double m_secondsPerItem;
};

Encoded EncodingOf(const Bytes& bytes) {
    // Files are told apart by their leading signature bytes, not by their name, since a name may
    // end in .jpg while the content is PNG. The size is tested first so that short or empty input
    // is never indexed out of range.
    if (bytes.size() > 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') {
        return Encoded::Png;
    }
    if (bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        return Encoded::Jpeg;
    }
    return Encoded::NotStored;
}

// Who runs besides the category list: with `Held` the catalog loader and preloading only hold data that
// the test sets (they never start); with `Running` the catalog road runs from local copies.
enum class Peers { Held, Running };

class ManageCategoriesTest : public ::testing::Test {
  protected:
    ManageCategoriesTest() {
        // The sink is attached before any scene exists, so lines written during building and
        // set-up are recorded too.
        engine.log().AddSink(logged);
        // Any request a test did not script fails that test, so expecting no download needs no
        // extra check.
        downloads->SetUnscriptedHook(
            [](const std::string& url) { ADD_FAILURE() << "unscripted URL " << url; });
    }
    // The scene is unloaded while the fixture's members are still alive, because they are
    // destroyed only after this body has run.
    ~ManageCategoriesTest() override { engine.UnloadScene(); }

    void Build(Peers peers = Peers::Held) {
        // The scope lasts until the function returns, so all the references below are filled in
        // before it closes.
        Engine::SceneBuildScope build(engine);
        auto& canvas = engine.CreateUiObject("Canvas");

        // The list, with the item template in its container; it is on until the manager sets up.
        selection = &engine.CreateUiObject("CategorySelectionPanel", &canvas);
        auto& content = engine.CreateUiObject("Content", selection);
        contentRect = &content.AddComponent<LayoutRect>();
        // Starts the container away from its resting place, so that the return to zero when
        // details open can be seen.
        content.rectTransform()->SetAnchoredPosition3D(glm::vec3(0, -300, 0));
        prefab = &engine.CreateUiObject("CategoryPrefab", &content);
        // A known picture on the template lets tests tell an item whose picture was never touched
        // from one whose picture was set to null.
        prefab->AddComponent<ImageView>().picture = placeholder;
        prefab->AddComponent<Button>();
        prefab->AddComponent<Cat>();
        prefab->AddComponent<OpenCategory>();
        engine.CreateUiObject("Title", prefab).AddComponent<Label>();

        details = &engine.CreateUiObject("CategoryDetails", &canvas);
        detailImage = &engine.CreateUiObject("DetailImage", details).AddComponent<ImageView>();
        detailTitle = &engine.CreateUiObject("DetailTitle", details).AddComponent<Label>();
        detailDescription = &engine.CreateUiObject("DetailDescription", details).AddComponent<Label>();
        downloadPanel = &engine.CreateUiObject("DownloadPanel", details);
        downloadCaption = &engine.CreateUiObject("DownloadButton", downloadPanel).AddComponent<Label>();
        slider = &engine.CreateUiObject("LoaderPercentageSlider", details);
        startPanel = &engine.CreateUiObject("StartPanel", details);
        auto& linkButton = engine.CreateUiObject("LinkButton", details);
        linkButton.AddComponent<Button>();
        link = &linkButton.AddComponent<OpenWebsite>();
        linkCaption = &engine.CreateUiObject("Caption", &linkButton).AddComponent<Label>();
        startPanel->SetActive(false);
        vexlor = &engine.CreateUiObject("VexlorPanel", &canvas);

        auto& catalog = engine.CreateObject("Catalog");
        loader = &catalog.AddComponent<GetSpreadsheetData>();
        preloading = &catalog.AddComponent<DownloadContent>();
        // Held peers are disabled and serve only as storage: tests write the category table into
        // the loader, and the data directory is set by hand because preloading never starts.
        if (peers == Peers::Held) {
            loader->SetEnabled(false);
            preloading->SetEnabled(false);
            preloading->DeviceDataPath = dir.str();
        } else {
            AddRunningPeers(catalog, canvas);
        }

        manager = &engine.CreateObject("Categories").AddComponent<ManageCategories>();
        manager->CategoryPrefab = prefab;
        manager->CategorySelectionPanel = selection;
        manager->CategoryDetails = details;
        manager->CategoryDetailImage = detailImage;
        manager->CategoryDetailTitle = detailTitle;
        manager->CategoryDetailDescription = detailDescription;
        manager->DownloadPanel = downloadPanel;
        manager->LoaderPercentageSlider = slider;
        manager->StartPanel = startPanel;
        manager->OpenWebsite = link;
        manager->DownloadNameButton = downloadCaption;
        manager->URLNameButton = linkCaption;
        manager->Content = contentRect;
        manager->VexlorPanel = vexlor;
    }

    // The catalog road's other components, reading the tables from the local copies.
    void AddRunningPeers(SceneObject& catalog, SceneObject& canvas) {
        // With local reading on, both tables come from files in the data directory, so a test
        // using these peers must write them before it builds the scene.
        loader->ReadLocalFromFile = true;
        loader->Marker_SheetName = "Markers";
        loader->Category_SheetName = "Categories";

        auto& connection = catalog.AddComponent<InternetConnection>();
        connection.NoInternetConnection = &engine.CreateUiObject("NoInternetConnection", &canvas);
        connection.RepeatDownload = &engine.CreateUiObject("RepeatDownload", &canvas);
        connection.DownloadPanel = downloadPanel;
        connection.WorkWithoutInternet = &engine.CreateUiObject("WorkWithoutInternet", &canvas);
        // These panels start hidden, so one that is showing later was raised during the test.
        for (SceneObject* panel :
             {connection.NoInternetConnection, connection.RepeatDownload, connection.WorkWithoutInternet}) {
            panel->SetActive(false);
        }

        auto& loaders = catalog.AddComponent<manageLoaders>();
        auto& cachePanel = engine.CreateUiObject("CachePanel", &canvas);
        loaders.CachePanel = &cachePanel;
        loaders.CacheSlider = &engine.CreateUiObject("CacheSlider", &cachePanel).AddComponent<ProgressBar>();
        loaders.CachePercentageText =
            &engine.CreateUiObject("CachePercent", &cachePanel).AddComponent<Label>();
        auto& busy = engine.CreateUiObject("TriangleLoader", &canvas);
        loaders.TriangleLoader = &busy;
        loaders.ContentSlider = &engine.CreateUiObject("ContentSlider", &busy).AddComponent<ProgressBar>();
        loaders.LoadPercentageText = &engine.CreateUiObject("LoadPercent", &busy).AddComponent<Label>();
        auto& assetLoader = engine.CreateUiObject("AssetBundleLoader", &canvas);
        loaders.AssetBundleLoader = &assetLoader;
        loaders.AssetBundleSlider =
            &engine.CreateUiObject("AssetSlider", &assetLoader).AddComponent<ProgressBar>();
        loaders.LinkButton = &engine.CreateUiObject("MarkerLinkButton", &canvas);

        // The template carries the components that each generated image target needs; its path
        // kind is absolute because pictures are named by full paths in the data directory.
        auto& targetTemplate = engine.CreateTemplate("ImageTarget");
        targetTemplate.AddComponent<ImageTargetController>().Type = TargetPathKind::Absolute;
        targetTemplate.AddComponent<Metadata>();
        catalog.AddComponent<GenerateTrackers>().ImageTargetPrefab = &targetTemplate;
    }

    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            engine.Tick(1.0 / 60);
        }
    }
    void StepFor(double seconds) {
        // Steps whole frames until the time is reached, with a tiny margin against rounding: 0.1 s
        // is six frames of 1/60 s, and a sum falling just short of it must not cost a seventh.
        const double end = engine.time().time + seconds - 1e-9;
        while (engine.time().time < end) {
            engine.Tick(1.0 / 60);
        }
    }

    // Builds the list of `rows` as the loader does after reading the category table, and lets it finish.
    void Generate(std::vector<CategoryMetadata> rows, double seconds = 1.0) {
        // The table has to be replaced before the call, as the manager reads its rows from the
        // loader. The default second leaves time for the opening wait and for a few quick
        // downloads.
        loader->categories = std::move(rows);
        manager->GenerateCategories();
        StepFor(seconds);
    }

    Bytes PictureFile(int width = 8, int height = 4) {
        // Four bytes a pixel, so the default 8 by 4 picture takes 128. Unequal sides let a check
        // of the picture's rectangle notice swapped width and height.
        Image image{width, height, PixelFormat::Rgba8, std::vector<std::uint8_t>(width * height * 4, 0x80)};
        return engine.platform().codec->EncodePng(image).value();
    }
    void Serve(const std::string& url, int pumps = 1) {
        SimResponse response = SimResponse::FromBytes(PictureFile());
        // A higher count keeps the download in flight for longer, which is how tests catch a build
        // waiting for a picture.
        response.pumpsUntilDone = pumps;
        downloads->Script(url, response);
    }

    // Inactive objects are included because items stay hidden until their picture step is over,
    // and those without a picture stay hidden for good.
    SceneObject* Item(const std::string& name) const { return engine.Find(name, IncludeInactive::Yes); }
    std::shared_ptr<Picture> PictureOf(const std::string& name) const {
        // The item must exist, since the lookup result is used unchecked. A null result means that
        // the item shows no picture.
        return Item(name)->GetComponent<ImageView>()->picture;
    }
    std::vector<std::string> ListNames() const {
        std::vector<std::string> names;
        // Reads the container's children in sibling order, so the template is listed too and comes
        // first.
        for (const auto& child : prefab->parent()->children()) {
            names.push_back(child->name());
        }
        return names;
    }
    std::vector<std::string> FilesInDataDirectory() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order, so the names are sorted to make two listings
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    Bytes CachedFile(const std::string& name) {
        auto bytes = engine.platform().files->ReadBytes(dir / name);
        // A missing file gives empty bytes, which the encoding check then reports as not stored.
        return bytes ? *bytes : Bytes{};
    }

    // The order of these members matters: the directory must exist before the platform that uses
    // its path, and the service pointers are taken before the platform moves into the engine.
    // Destruction runs the other way, so the engine goes before the directory.
    testing::TempDir dir;
    SimPlatform sim = MakeSimPlatform(dir.str());
    SimDownloadService* downloads = sim.downloads;
    MemoryPreferenceStore* preferences = sim.preferences;
    SimUrlOpener* opener = sim.urlOpener;
    ManualClock* clock = sim.clock;
    Engine engine{std::move(sim.platform)};
    std::shared_ptr<MemoryLogSink> logged = std::make_shared<MemoryLogSink>();
    std::shared_ptr<Picture> placeholder = std::make_shared<Picture>();

    // From here on the pointers are null until the scene is built, and they refer to objects the
    // engine owns.
    SceneObject* selection = nullptr;
    LayoutRect* contentRect = nullptr;
    SceneObject* prefab = nullptr;
    SceneObject* details = nullptr;
    ImageView* detailImage = nullptr;
    Label* detailTitle = nullptr;
    Label* detailDescription = nullptr;
    SceneObject* downloadPanel = nullptr;
    Label* downloadCaption = nullptr;
    SceneObject* slider = nullptr;
    SceneObject* startPanel = nullptr;
    OpenWebsite* link = nullptr;
    Label* linkCaption = nullptr;
    SceneObject* vexlor = nullptr;
    GetSpreadsheetData* loader = nullptr;
    DownloadContent* preloading = nullptr;
    ManageCategories* manager = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(ManageCategoriesTest, AnEmptyCategoryTableBuildsAnEmptyListAndRecordsTheVersion) {
    Build();
    Step();
    EXPECT_FALSE(prefab->activeSelf());
    EXPECT_FALSE(details->activeSelf());
    // The saves so far are noted after set-up, so the comparison below counts just the one made by
    // generating the list.
    const int saves = preferences->SaveCount();

    loader->categories.clear();
    manager->GenerateCategories();
    EXPECT_TRUE(logged->Contains("Start Generating Categories"));
    EXPECT_EQ(preferences->GetInt("version"), 1);
    EXPECT_EQ(preferences->SaveCount(), saves + 1);
    EXPECT_FALSE(vexlor->activeSelf());
    EXPECT_FALSE(logged->Contains("GetSpreadsheetData.categories.Length: 0"));  // after 0.1 s

    StepFor(0.2);
    EXPECT_TRUE(logged->Contains("GetSpreadsheetData.categories.Length: 0"));
    EXPECT_TRUE(manager->items().empty());
    EXPECT_EQ(ListNames(), Names{"CategoryPrefab"});
}

TEST_F(ManageCategoriesTest, ItemsAreBuiltOneAfterAnotherInTableOrderAndOnlyThoseWithAPictureAreShown) {
    Build();
    // The first picture takes three pumps and the last only one. If rows were handled side by
    // side, the last could finish first, so the order checks below would notice it.
    Serve("https://pics.example/c/a.png", 3);
    Serve("https://pics.example/c/b.jpg");
    loader->categories = {Row(7, "Birds", "https://pics.example/c/a.png"), Row(3, "Trees", ""),
                          Row(12, "Boats", "https://pics.example/c/b.jpg")};
    // Called before any set-up has run, as a synchronous read of the local copy does.
    manager->GenerateCategories();

    // A tenth of a second covers just the opening wait and the start of the build: the first item
    // exists and waits for its picture, and the third row's URL has not been requested.
    StepFor(0.1);
    ASSERT_EQ(manager->items().size(), 1U);
    EXPECT_EQ(downloads->StartedUrls(), Names{"https://pics.example/c/a.png"});
    EXPECT_FALSE(Item("7")->activeSelf());  // shown once its picture step is over

    StepFor(0.5);
    EXPECT_EQ(ListNames(), (Names{"CategoryPrefab", "7", "3", "12"}));
    EXPECT_EQ(downloads->StartedUrls(),
              (Names{"https://pics.example/c/a.png", "https://pics.example/c/b.jpg"}));
    EXPECT_TRUE(Item("7")->activeSelf());
    EXPECT_FALSE(Item("3")->activeSelf());
    EXPECT_TRUE(Item("12")->activeSelf());
    EXPECT_FALSE(prefab->activeSelf());

    const Cat& cat = *Item("12")->GetComponent<Cat>();
    EXPECT_EQ(cat.ID, 12);
    EXPECT_EQ(cat.Category, "Boats");
    EXPECT_EQ(cat.Description, "All about Boats");
    EXPECT_EQ(cat.ImageURL, "https://pics.example/c/b.jpg");
    EXPECT_EQ(cat.DownloadButtonName, "Fetch Boats");
    EXPECT_EQ(cat.URLButtonName, "Visit Boats");
    EXPECT_EQ(cat.URL, "https://example.org/Boats");
    EXPECT_EQ(cat.Image, nullptr);
    EXPECT_EQ(Item("3")->children().front()->GetComponent<Label>()->text, "Trees");
    EXPECT_EQ(Item("3")->GetComponent<ImageView>()->picture, placeholder);  // no picture step at all

    // Freshly downloaded pictures are shown uncompressed and cached by their name's ending.
    const auto picture = PictureOf("7");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->texture->image.format, PixelFormat::Rgba8);
    EXPECT_EQ(picture->rect, glm::vec4(0, 0, 8, 4));
    EXPECT_EQ(picture->pivot, glm::vec2(0.5F));
    EXPECT_EQ(picture->pixelsPerUnit, 100);
    EXPECT_EQ(EncodingOf(CachedFile("a.png")), Encoded::Png);
    EXPECT_EQ(EncodingOf(CachedFile("b.jpg")), Encoded::Jpeg);

    const int cat0 = logged->IndexOf("Cat: 0");
    const int downloaded =
        logged->IndexOf("DOWNLOADED CATEGORY IMAGE: https://pics.example/c/a.png Image name: a.png");
    const int cat1 = logged->IndexOf("Cat: 1");
    EXPECT_TRUE(logged->Contains("GetSpreadsheetData.categories.Length: 3"));
    // A missing line has a negative index, which would slip through the less-than checks that
    // follow, so its presence is tested first.
    EXPECT_GE(cat0, 0);
    EXPECT_LT(cat0, logged->IndexOf("Download category image: https://pics.example/c/a.png"));
    EXPECT_LT(cat0, downloaded);
    EXPECT_LT(downloaded, cat1);
    EXPECT_LT(cat1, logged->IndexOf("Cat: 2"));
}

TEST_F(ManageCategoriesTest, CachedPicturesAreReadBlockCompressedAndRowsSharingALastPieceShareTheFile) {
    Build();
    Step();
    // Only the first address is scripted. The second row must find the file cached under the
    // shared name, for a request to its own address would fail the test.
    Serve("https://one.example/x/shared.png");
    Generate({Row(7, "Birds", "https://one.example/x/shared.png"),
              Row(8, "Bees", "https://two.example/y/shared.png")});

    EXPECT_EQ(downloads->StartedUrls(), Names{"https://one.example/x/shared.png"});
    EXPECT_TRUE(
        logged->Contains("LOADED IMAGE FROM CACHE: https://two.example/y/shared.png Image name: shared.png"));
    // The format shows where a picture came from: a fresh download stays uncompressed, while one
    // read from the cache is block compressed.
    EXPECT_EQ(PictureOf("7")->texture->image.format, PixelFormat::Rgba8);
    const auto cached = PictureOf("8");
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->texture->image.format, PixelFormat::Dxt1);
    EXPECT_EQ(cached->rect, glm::vec4(0, 0, 8, 4));
    EXPECT_EQ(cached->pivot, glm::vec2(0.5F));
    EXPECT_TRUE(Item("8")->activeSelf());
}

TEST_F(ManageCategoriesTest, ItemsShowingTheSameCacheFileShareOnePictureUntilTheFileChanges) {
    Build();
    Step();
    // The files are placed in the cache directly, so no row downloads anything. Their different
    // sizes make it plain which file an item shows.
    ASSERT_TRUE(engine.platform().files->WriteBytes(dir / "shared.png", PictureFile(8, 4)));
    ASSERT_TRUE(engine.platform().files->WriteBytes(dir / "other.png", PictureFile(2, 2)));
    Generate({Row(7, "Birds", "https://one.example/shared.png"),
              Row(8, "Bees", "https://two.example/shared.png"),
              Row(9, "Boats", "https://one.example/other.png")});
    EXPECT_TRUE(downloads->StartedUrls().empty());
    const auto shared = PictureOf("7");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->texture->image.format, PixelFormat::Dxt1);
    // Compares the pointers, so equal content is not enough: both items must hold the very same
    // picture object.
    EXPECT_EQ(PictureOf("8"), shared);
    ASSERT_NE(PictureOf("9"), nullptr);
    EXPECT_NE(PictureOf("9")->texture, shared->texture);
    EXPECT_EQ(PictureOf("9")->rect, glm::vec4(0, 0, 2, 2));

    // A rebuild over the same file shares what is still shown; a rewritten file is decoded anew.
    Generate({Row(7, "Birds", "https://one.example/shared.png")});
    EXPECT_EQ(PictureOf("7"), shared);
    // The new file swaps the sides to 4 by 8, so the rectangle checked below can only come from
    // decoding it again.
    ASSERT_TRUE(engine.platform().files->WriteBytes(dir / "shared.png", PictureFile(4, 8)));
    Generate({Row(7, "Birds", "https://one.example/shared.png")});
    ASSERT_NE(PictureOf("7"), nullptr);
    EXPECT_NE(PictureOf("7"), shared);
    EXPECT_EQ(PictureOf("7")->rect, glm::vec4(0, 0, 4, 8));
    EXPECT_EQ(PictureOf("7")->texture->image.format, PixelFormat::Dxt1);
}

TEST_F(ManageCategoriesTest, ALongListIsBuiltAFewItemsAFrameInTableOrder) {
    struct Case {
        const char* name;
        double secondsPerItem;  // wall time an item takes
        int mostPerFrame;       // items a frame may build
    };
    // The number of items whose time fits into one frame's budget, with any fraction cut off. The
    // limit in the table is one higher, leaving room for the item during which the budget runs
    // out.
    const int fitting = static_cast<int>(ManageCategories::kBuildSecondsPerFrame / 0.0002);
    const Case cases[] = {
        {"a clock standing still", 0.0, ManageCategories::kMaxItemsPerFrame},
        {"a fifth of a millisecond an item", 0.0002, fitting + 1},
        {"slower items than the budget", 0.01, ManageCategories::kMinItemsPerFrame},
    };
    // Long enough that no case can finish in a single frame. All rows share one cached file, so no
    // frames are spent waiting for downloads.
    constexpr int kRows = 500;
    Build();
    Step();
    ASSERT_TRUE(engine.platform().files->WriteBytes(dir / "shared.png", PictureFile()));
    std::vector<CategoryMetadata> rows;
    for (int id = 1; id <= kRows; ++id) {
        rows.push_back(Row(id, "C" + std::to_string(id), "https://pics.example/shared.png"));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cost = std::make_shared<ItemCostSink>(*clock, c.secondsPerItem);
        engine.log().AddSink(cost);
        logged->Clear();
        loader->categories = rows;
        manager->GenerateCategories();
        StepFor(0.1);  // the build's opening wait

        int frames = 0;
        // Items may already stand when the opening wait ends; they count as the first batch, so
        // the largest batch starts from their number instead of zero.
        std::size_t built = manager->items().size();
        int most = static_cast<int>(built);
        // The frame limit turns a build that never ends into a failed check below instead of a
        // hanging test.
        while (manager->IsBuildingList() && frames < 10000) {
            Step();
            ++frames;
            most = std::max(most, static_cast<int>(manager->items().size() - built));
            built = manager->items().size();
        }
        // The sink must come off before the next case, or each later item would be charged the
        // time of both sinks.
        engine.log().RemoveSink(cost.get());
        EXPECT_FALSE(manager->IsBuildingList());
        ASSERT_EQ(manager->items().size(), static_cast<std::size_t>(kRows));
        EXPECT_LE(most, c.mostPerFrame);
        EXPECT_GE(most, std::min(c.mostPerFrame, ManageCategories::kMinItemsPerFrame));
        // The fewest frames the batch limit allows, less one for the batch built during the
        // opening wait. Were the limit 8, then 500 / 8 gives 62, so at least 61 frames would be
        // needed.
        EXPECT_GE(frames, kRows / c.mostPerFrame - 1);
        EXPECT_TRUE(Item(std::to_string(kRows))->activeSelf());
        int previous = -1;
        // Samples rows 0, 97, 194, 291, 388 and 485; rising log positions show that spreading the
        // build over frames keeps the table order.
        for (int i = 0; i < kRows; i += 97) {
            const int at = logged->IndexOf("Cat: " + std::to_string(i));
            EXPECT_GT(at, previous) << i;
            previous = at;
        }
        // Every row writes its own cache line, even though all of them share one picture.
        EXPECT_EQ(
            logged->Count("LOADED IMAGE FROM CACHE: https://pics.example/shared.png Image name: shared.png"),
            kRows);
    }
}

TEST_F(ManageCategoriesTest, AShortListStandsInTheFrameItsBuildStarts) {
    Build();
    Step();
    ASSERT_TRUE(engine.platform().files->WriteBytes(dir / "shared.png", PictureFile()));
    // At a hundredth of a second an item the list is slow, yet the minimum number of items is
    // built in one frame whatever they cost, so a list of exactly that length needs no second one.
    const auto cost = std::make_shared<ItemCostSink>(*clock, 0.01);
    engine.log().AddSink(cost);
    std::vector<CategoryMetadata> rows;
    for (int id = 1; id <= ManageCategories::kMinItemsPerFrame; ++id) {
        rows.push_back(Row(id, "C" + std::to_string(id), "https://pics.example/shared.png"));
    }
    loader->categories = rows;
    manager->GenerateCategories();
    StepFor(0.1);
    engine.log().RemoveSink(cost.get());
    EXPECT_FALSE(manager->IsBuildingList());
    EXPECT_EQ(manager->items().size(), rows.size());
}

TEST_F(ManageCategoriesTest, ThePictureIsCachedUnderItsWholeLastPieceOnlyWithAPngOrJpegEnding) {
    struct Case {
        std::string url;
        std::string fileName;  // empty: nothing is written
        // For the cases with a file name this is the format expected in the file, which may differ
        // from what the last letters of the name suggest.
        Encoded encoded;
        bool unsupportedEnding;
        bool refusedName;
    };
    // The whole last piece is the name, query included, and .png is recognised ahead of a later
    // .jpg, hence PNG content in photo.png.jpg. The forms .jpeg and .Png are not recognised. The
    // final case has a good ending but is refused for the backslash in its name.
    const Case cases[] = {
        {"https://pics.example/c/photo.JPG?size=2", "photo.JPG?size=2", Encoded::Jpeg, false, false},
        {"https://pics.example/c/photo.png.jpg", "photo.png.jpg", Encoded::Png, false, false},
        {"https://pics.example/c/photo.jpeg", "", Encoded::NotStored, true, false},
        {"https://pics.example/c/photo.Png", "", Encoded::NotStored, true, false},
        {"https://pics.example/c/", "", Encoded::NotStored, true, true},
        {"https://pics.example/c/..", "", Encoded::NotStored, true, true},
        {"https://pics.example/c/a\\b.png", "", Encoded::NotStored, false, true},
    };
    Build();
    Step();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        logged->Clear();
        Serve(c.url);
        // Earlier cases leave their files behind, so the listing is compared with one taken just
        // before and not with an empty directory.
        const Names before = FilesInDataDirectory();
        const std::size_t started = downloads->StartedUrls().size();

        Generate({Row(7, "Birds", c.url)});
        ASSERT_NE(PictureOf("7"), nullptr);
        // Even when nothing can be stored, the downloaded picture is shown; only the caching is
        // skipped.
        EXPECT_EQ(PictureOf("7")->texture->image.format, PixelFormat::Rgba8);
        EXPECT_TRUE(Item("7")->activeSelf());
        EXPECT_EQ(logged->Contains("Image extension is not supported"), c.unsupportedEnding);
        EXPECT_EQ(logged->CountContaining("cannot be a file name"), c.refusedName ? 1 : 0);
        if (c.fileName.empty()) {
            EXPECT_EQ(FilesInDataDirectory(), before);
        } else {
            EXPECT_EQ(EncodingOf(CachedFile(c.fileName)), c.encoded);
        }

        // The next build reads a cached picture and downloads one that was not stored again.
        Generate({Row(7, "Birds", c.url)});
        EXPECT_EQ(downloads->StartedUrls().size(), started + (c.fileName.empty() ? 2 : 1));
    }
}

TEST_F(ManageCategoriesTest, APictureThatCannotBeFetchedLeavesTheItemShownWithoutAPicture) {
    struct Case {
        std::string url;
        // Having no response is itself a case: the address is turned down before any request, so
        // the download count must not rise.
        std::optional<SimResponse> response;  // none: never asked for
        std::string logLine;                  // part of the error line
    };
    // The four ways to fail are a broken connection, an HTTP error status, a reply that is not a
    // picture, and a scheme other than http or https.
    const Case cases[] = {
        {"https://pics.example/c/a.png", SimResponse::Failure("Connection refused"),
         "NO SUCH URL: https://pics.example/c/a.png Image name: a.png. Or wrong internet connection: "
         "Connection refused"},
        {"https://pics.example/c/b.png", SimResponse::Text("gone", 404),
         "NO SUCH URL: https://pics.example/c/b.png Image name: b.png. Or wrong internet connection: HTTP "
         "404"},
        {"https://pics.example/c/c.png", SimResponse::Text("not a picture"),
         "NO SUCH URL: https://pics.example/c/c.png"},
        {"file:///etc/hosts.png", std::nullopt, "only http and https"},
    };
    Build();
    Step();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        logged->Clear();
        if (c.response) {
            downloads->Script(c.url, *c.response);
        }
        const std::size_t started = downloads->StartedUrls().size();
        const Names before = FilesInDataDirectory();

        Generate({Row(7, "Birds", c.url)});
        EXPECT_EQ(downloads->StartedUrls().size(), started + (c.response ? 1 : 0));
        EXPECT_TRUE(Item("7")->activeSelf());
        EXPECT_EQ(PictureOf("7"), nullptr);
        EXPECT_EQ(logged->CountContaining(c.logLine), 1);
        // A failed fetch must leave no file, since a later build would take it for a cached
        // picture.
        EXPECT_EQ(FilesInDataDirectory(), before);

        // Its details open with no picture.
        detailImage->picture = placeholder;
        // The detail view was given the placeholder beforehand, so finding null after the click
        // proves that opening the item cleared it and did not leave an old picture standing.
        ASSERT_TRUE(ClickButton(engine, "7"));
        EXPECT_EQ(detailImage->picture, nullptr);
        manager->BackFromCategoryDetails();
    }
}

TEST_F(ManageCategoriesTest, ARebuildStopsThePreviousBuildAndRemovesItsItems) {
    Build();
    Step();
    // A thousand pumps are far more than 0.3 s of frames can deliver, so the first build is
    // certain to be stuck on its first row when the second one starts.
    Serve("https://pics.example/c/slow.png", 1000);
    loader->categories = {Row(7, "Birds", "https://pics.example/c/slow.png"), Row(8, "Bees", "")};
    manager->GenerateCategories();
    StepFor(0.3);
    ASSERT_EQ(manager->items().size(), 1U);

    Serve("https://pics.example/c/fast.png");
    Generate({Row(9, "Boats", "https://pics.example/c/fast.png"), Row(10, "Cars", "")});
    EXPECT_EQ(downloads->AbandonedUrls(), Names{"https://pics.example/c/slow.png"});
    // The old items are gone from the container as well as from the manager's list, and the
    // template survives the rebuild.
    EXPECT_EQ(ListNames(), (Names{"CategoryPrefab", "9", "10"}));
    EXPECT_EQ(manager->items().size(), 2U);
    EXPECT_EQ(logged->Count("Cat: 1"), 1);  // the first build never got to its second row
}

TEST_F(ManageCategoriesTest, OpeningAnItemShowsItsRowAndTheOfferThatFitsWhatWasFetched) {
    Build();
    Step();
    Serve("https://pics.example/c/a.png");
    Generate(
        {Row(7, "Birds", "https://pics.example/c/a.png"), Row(8, "Bees", "https://pics.example/c/a.png")});
    // The panels are put into states that do not fit a category never fetched, so the checks after
    // the click show that opening set each of them.
    startPanel->SetActive(true);
    slider->SetActive(true);
    downloadPanel->SetActive(false);
    auto& scroll = contentRect->gameObject().AddComponent<ScrollRect>();
    // A list scrolled away from its start makes the reset on opening visible.
    scroll.offset = 50;

    ASSERT_TRUE(ClickButton(engine, "7"));
    // One line in total, and it carries the clicked id: the second item, which has the same
    // picture, does not react to the click.
    EXPECT_EQ(logged->CountContaining("Open Category Details: "), 1);
    EXPECT_EQ(logged->Count("Open Category Details: 7"), 1);
    EXPECT_EQ(manager->SelectedCategoryID, 7);
    EXPECT_EQ(detailTitle->text, "Birds");
    EXPECT_EQ(detailDescription->text, "All about Birds");
    EXPECT_EQ(detailImage->picture, PictureOf("7"));
    EXPECT_EQ(link->URL, "https://example.org/Birds");
    EXPECT_EQ(downloadCaption->text, "Fetch Birds");
    EXPECT_EQ(linkCaption->text, "Visit Birds");
    EXPECT_TRUE(details->activeSelf());
    EXPECT_FALSE(selection->activeSelf());
    EXPECT_EQ(contentRect->gameObject().rectTransform()->anchoredPosition3D(), glm::vec3(0));
    EXPECT_EQ(scroll.offset, 0);
    // Never fetched: only the download offer.
    EXPECT_LT(logged->IndexOf("0"), logged->IndexOf("3 : 7"));
    EXPECT_TRUE(downloadPanel->activeSelf());
    EXPECT_FALSE(slider->activeSelf());
    EXPECT_FALSE(startPanel->activeSelf());

    Step();  // the link button sets up once shown
    ASSERT_TRUE(ClickButton(engine, "LinkButton"));
    EXPECT_EQ(opener->OpenedUrls(), Names{"https://example.org/Birds"});

    manager->BackFromCategoryDetails();
    EXPECT_FALSE(details->activeSelf());
    EXPECT_TRUE(selection->activeSelf());

    // Recorded as fetched (what the download step does): once, saved at once.
    const int saves = preferences->SaveCount();
    // Called twice on purpose. The second call must find the id already recorded, leaving one list
    // entry and one save.
    manager->SetCategoryIDtoList();
    manager->SetCategoryIDtoList();
    EXPECT_EQ(manager->categories, std::vector<int>{7});
    EXPECT_EQ(preferences->GetInt("7"), 1);
    EXPECT_EQ(preferences->SaveCount(), saves + 1);

    ASSERT_TRUE(ClickButton(engine, "7"));
    // The number before the colon tells which branch was taken: 3 for a category never fetched,
    // and now 1 because its id is in the manager's list.
    EXPECT_TRUE(logged->Contains("1 : 7"));
    EXPECT_FALSE(downloadPanel->activeSelf());
    EXPECT_FALSE(slider->activeSelf());
    EXPECT_TRUE(startPanel->activeSelf());
    EXPECT_EQ(logged->Count("Open Category Details: 8"), 0);
}

TEST_F(ManageCategoriesTest, ACategoryFetchedInAnEarlierRunResumesOnceThenCountsAsFetchedThisRun) {
    // The marker table has only its header, so preloading finds no pictures to fetch and can end
    // quickly without any scripted download.
    ASSERT_TRUE(
        engine.platform().files->WriteText(dir / "markers.csv", "Number,ImageTargetURL,CategoryID\n"));
    ASSERT_TRUE(engine.platform().files->WriteText(
        dir / "categories.csv",
        "ID,Category,Description,ImageURL,DownloadButtonName,URLButtonName,URL\n"
        "7,Birds,All about Birds,https://pics.example/c/birds.png,Fetch,Visit,https://example.org/Birds\n"));
    // The category's picture is already in the cache, so the list is built without a request.
    ASSERT_TRUE(engine.platform().files->WriteBytes(dir / "birds.png", PictureFile()));
    // This is the mark an earlier run leaves behind. The manager's own list is still empty, and
    // that difference is what leads to the branch logged as 2.
    preferences->SetInt("7", 1);
    Build(Peers::Running);
    // Plain lookup skips inactive objects, so the loop ends once the item is shown. The limit of
    // 120 frames, two seconds, keeps a failed load from looping for ever.
    for (int frame = 0; frame < 120 && engine.Find("7") == nullptr; ++frame) {
        Step();
    }
    ASSERT_NE(engine.Find("7"), nullptr);
    EXPECT_FALSE(vexlor->activeSelf());

    // An item answers a click from the frame it appears in.
    ASSERT_TRUE(ClickButton(engine, "7"));
    EXPECT_TRUE(logged->Contains("2 : 7"));
    EXPECT_TRUE(logged->Contains("Version: 1"));  // the loader's version comparison ran
    EXPECT_FALSE(downloadPanel->activeSelf());
    // The first opening puts the id into the list for this run, which is why opening the item
    // again below takes the branch logged as 1.
    EXPECT_EQ(manager->categories, std::vector<int>{7});
    StepFor(1.0);
    EXPECT_TRUE(startPanel->activeSelf());  // preloading has ended

    manager->BackFromCategoryDetails();
    ASSERT_TRUE(ClickButton(engine, "7"));
    EXPECT_LT(logged->IndexOf("2 : 7"), logged->IndexOf("1 : 7"));
    EXPECT_EQ(logged->Count("2 : 7"), 1);
    EXPECT_TRUE(startPanel->activeSelf());
    EXPECT_FALSE(downloadPanel->activeSelf());
    EXPECT_FALSE(slider->activeSelf());
}

}  // namespace
}  // namespace sheetlens
