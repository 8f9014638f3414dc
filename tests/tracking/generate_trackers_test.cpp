/*
 * Checks how marker rows become scene targets copied from a template. SetRows() fills both the row
 * array and the list of pictures that the generator works from; LoadTracker() then starts the task
 * for one row index, while LoadTrackers() goes over the whole list. A target exists as soon as
 * either call returns, though the task for a single row ends a frame later. Results are read from
 * generatedTargets(), GeneratedTargetList and the log.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/get_spreadsheet_data.h"
#include "catalog/metadata.h"
#include "content_cache/download_content.h"
#include "engine/engine.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"
#include "tracking/generate_trackers.h"
#include "tracking/image_target_controller.h"

namespace sheetlens {
namespace {

// A target's metadata is the row without its category.
template <class T>
constexpr bool kHasCategory = requires(const T& record) {
    record.CategoryID;
};
// Checked at compile time: a CategoryID added to Metadata, or dropped from the row type, breaks
// the build instead of a test.
static_assert(kHasCategory<SpreadsheetContentMetadata> && !kHasCategory<Metadata>);

// The version doubles as the row's mark: Number follows from it, version 4 giving 44, so a test
// can tell from a target's Version which row it came from.
SpreadsheetContentMetadata Row(std::string pictureUrl, int version = 1, int category = 1) {
    SpreadsheetContentMetadata row;
    row.Number = 40 + version;
    // Must stay above the next line, which moves `pictureUrl` away.
    row.ImageTargetName = "Label of " + pictureUrl;
    row.ImageTargetURL = std::move(pictureUrl);
    row.ImageURL = "https://cdn.example/content.png";
    row.ImageScale = 1.5F;
    row.VideoLookAt = true;
    row.AssetOrientationY = 90;
    row.Link = "https://example.org/more";
    row.Version = version;
    row.CategoryID = category;
    return row;
}

// The generator with its two peers as plain data holders: they never start, so the test decides what
// the marker array and the target list hold.
class GenerateTrackersTest : public ::testing::Test {
  protected:
    GenerateTrackersTest() {
        engine.log().AddSink(logged);
        Build();
        Step();  // set-up: the generator finds its peers
    }
    ~GenerateTrackersTest() override { engine.UnloadScene(); }

    void Build() {
        Engine::SceneBuildScope build(engine);

        prefab = &engine.CreateTemplate("ImageTarget");
        // Inactive and scaled to 0.25, so that the tests can show a copy comes out active and at
        // scale 1 instead of inheriting either.
        prefab->SetActive(false);
        prefab->transform().localScale = glm::vec3(0.25F);
        auto& controller = prefab->AddComponent<ImageTargetController>();
        controller.Type = TargetPathKind::Absolute;
        controller.TargetSize = 2.0F;
        prefab->AddComponent<Metadata>();
        engine.CreateObject("Content", prefab);

        auto& catalog = engine.CreateObject("Catalog");
        loader = &catalog.AddComponent<GetSpreadsheetData>();
        loader->SetEnabled(false);
        preloading = &catalog.AddComponent<DownloadContent>();
        preloading->SetEnabled(false);

        generator = &engine.CreateObject("Trackers").AddComponent<GenerateTrackers>();
        generator->ImageTargetPrefab = prefab;
    }

    // Marker rows and the target list built from them, as preloading builds it.
    void SetRows(std::vector<SpreadsheetContentMetadata> rows) {
        loader->markers = std::move(rows);
        preloading->targetsURL.clear();
        // Loops over the stored rows because `rows` has been moved from.
        for (const auto& row : loader->markers) {
            // Rows without a picture add no entry, so positions in the list and in the row array
            // can drift apart: with an empty row 1, the picture of row 2 is entry 1.
            if (!row.ImageTargetURL.empty()) {
                // Takes what follows the last "/", so ".../m/poster.jpg" gives "poster.jpg".
                // Without a "/" rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
                // text. Equal names from different addresses are listed twice.
                const std::string name = row.ImageTargetURL.substr(row.ImageTargetURL.rfind('/') + 1);
                preloading->targetsURL.emplace_back(name, dir / name);
            }
        }
    }

    std::vector<SceneObject*> Targets() const {
        std::vector<SceneObject*> targets;
        for (const auto& handle : generator->generatedTargets()) {
            targets.push_back(handle.get());
        }
        return targets;
    }

    // The task runs up to its first wait straight away, which is why tests find the new target
    // without another Step().
    TaskHandle LoadTracker(int row) { return generator->StartTask(generator->LoadTracker(row)); }
    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            engine.Tick(1.0 / 60);
        }
    }

    testing::TempDir dir;
    Engine engine{MakeSimPlatform(dir.str()).platform};
    std::shared_ptr<MemoryLogSink> logged = std::make_shared<MemoryLogSink>();
    SceneObject* prefab = nullptr;
    GetSpreadsheetData* loader = nullptr;
    DownloadContent* preloading = nullptr;
    GenerateTrackers* generator = nullptr;
};

TEST_F(GenerateTrackersTest, TargetIsNamedAfterItsPictureWithoutLowerCaseEndings) {
    struct Case {
        std::string url;
        std::string objectName;
        std::string engineName;
    };
    // The endings are removed wherever they stand, case-sensitively, ".jpg" in a first pass and
    // ".png" in a second. "a.jpgb.png" becomes "ab.png" and then "ab". In "x.jp.pngg" the second
    // pass joins "x.jp" and "g" to "x.jpg", which stays because the first pass is over.
    const Case cases[] = {
        {"https://cdn.example/m/poster.jpg", "poster", "poster.jpg"},
        {"https://cdn.example/m/poster.JPG", "poster.JPG", "poster.JPG"},
        {"https://cdn.example/m/flyer.png", "flyer", "flyer.png"},
        {"https://cdn.example/m/flyer.PNG", "flyer.PNG", "flyer.PNG"},
        {"https://cdn.example/m/photo.png.jpg", "photo", "photo.png.jpg"},
        {"https://cdn.example/m/a.jpgb.png", "ab", "a.jpgb.png"},
        {"https://cdn.example/m/x.jp.pngg", "x.jpg", "x.jp.pngg"},  // ".jpg" goes before ".png"
        {"https://cdn.example/m/photo.JPG?size=2", "photo.JPG?size=2", "photo.JPG?size=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        SetRows({Row(c.url)});
        // Targets pile up from case to case on the same generator, so the count is compared with
        // the one before and the newest entry is checked.
        const std::size_t before = generator->generatedTargets().size();
        LoadTracker(0);
        ASSERT_EQ(generator->generatedTargets().size(), before + 1);
        SceneObject* target = generator->generatedTargets().back().get();
        EXPECT_EQ(target->name(), c.objectName);
        const auto* controller = target->GetComponent<ImageTargetController>();
        EXPECT_EQ(controller->TargetName, c.engineName);
        EXPECT_EQ(controller->TargetPath, dir / c.engineName);
        EXPECT_EQ(generator->GeneratedTargetList.back(), c.engineName);
    }
}

TEST_F(GenerateTrackersTest, GeneratedTargetIsATopLevelActiveCopyOfTheTemplateCarryingItsRow) {
    SetRows(
        {Row("https://cdn.example/no-picture-here", 1, 3), Row("https://cdn.example/m/poster.jpg", 4, 3)});
    // Index 1 rather than 0 shows that the index picks the row: version 4 and poster.jpg belong to
    // the second row alone.
    const TaskHandle task = LoadTracker(1);

    ASSERT_EQ(Targets().size(), 1U);
    SceneObject& target = *Targets()[0];
    EXPECT_EQ(target.parent(), nullptr);
    EXPECT_FALSE(target.isTemplate());
    EXPECT_TRUE(target.activeSelf());
    EXPECT_EQ(target.transform().localScale, glm::vec3(1));
    const auto* controller = target.GetComponent<ImageTargetController>();
    EXPECT_EQ(controller->Type, TargetPathKind::Absolute);
    EXPECT_EQ(controller->TargetSize, 2.0F);
    const auto* metadata = target.GetComponent<Metadata>();
    // Compares through MarkerRowContent, the part both types share, so the row's CategoryID stays
    // out of it.
    EXPECT_EQ(metadata->fields(), static_cast<const MarkerRowContent&>(loader->markers[1]));
    EXPECT_EQ(metadata->Version, 4);
    EXPECT_EQ(generator->GeneratedTargetList, std::vector<std::string>{"poster.jpg"});

    // The controller sets up after generation has filled the object, and the task ends a frame later.
    ASSERT_NE(target.FindChild("Content"), nullptr);
    EXPECT_TRUE(target.FindChild("Content")->activeSelf());
    EXPECT_TRUE(task.IsRunning());
    Step();
    // The hidden content is the sign that the controller's set-up has now run.
    EXPECT_FALSE(target.FindChild("Content")->activeSelf());
    EXPECT_FALSE(task.IsRunning());
    // The row went into the copy only; written into the template, it would carry over into targets
    // made later.
    EXPECT_TRUE(prefab->GetComponent<Metadata>()->fields() == MarkerRowContent{});

    // A snapshot: a reloaded table does not reach it.
    loader->markers[1].Version = 9;
    loader->markers[1].Link.clear();
    EXPECT_EQ(metadata->Version, 4);
    EXPECT_EQ(metadata->Link, "https://example.org/more");
}

TEST_F(GenerateTrackersTest, LoadTrackerTwiceForOneRowGeneratesTwoTargetsWithTheSameMetadata) {
    SetRows({Row("https://cdn.example/m/poster.jpg")});
    LoadTracker(0);
    Step();
    // LoadTracker does not look for an earlier target of the same picture; skipping those is left
    // to LoadTrackers.
    LoadTracker(0);

    const auto targets = Targets();
    ASSERT_EQ(targets.size(), 2U);
    EXPECT_NE(targets[0], targets[1]);
    EXPECT_EQ(targets[0]->GetComponent<Metadata>()->fields(), targets[1]->GetComponent<Metadata>()->fields());
    EXPECT_EQ(generator->GeneratedTargetList, (std::vector<std::string>{"poster.jpg", "poster.jpg"}));
    // Both may share the picture's engine target.
    const auto* first = targets[0]->GetComponent<ImageTargetController>();
    const auto* second = targets[1]->GetComponent<ImageTargetController>();
    ASSERT_NE(first->sharedTargets, nullptr);
    EXPECT_EQ(first->sharedTargets, second->sharedTargets);
}

TEST_F(GenerateTrackersTest, LoadTrackersGeneratesEachListedPictureOnceWithTheRowItWasListedFrom) {
    // Four of the five rows have a picture, hence the "4" in the log. The second poster.jpg counts
    // as the same picture although its address differs, and card.png is generated up front, so
    // LoadTrackers adds just poster and flyer.
    SetRows({Row("https://cdn.example/m/poster.jpg", 1), Row("", 2),
             Row("https://cdn.example/m/flyer.png", 3), Row("https://other.example/poster.jpg", 4),
             Row("https://cdn.example/m/card.png", 5)});
    LoadTracker(4);  // generated before: skipped below

    generator->LoadTrackers();
    EXPECT_EQ(logged->Count("Load Trackers: 4"), 1);
    auto targets = Targets();
    ASSERT_EQ(targets.size(), 3U);
    EXPECT_EQ(targets[1]->name(), "poster");
    EXPECT_EQ(targets[1]->GetComponent<Metadata>()->Version, 1);
    EXPECT_EQ(targets[2]->name(), "flyer");
    // Version 3 proves the pairing with the row: flyer.png is entry 1 of the list, while row 1 is
    // the empty one with version 2.
    EXPECT_EQ(targets[2]->GetComponent<Metadata>()->Version, 3);
    EXPECT_EQ(generator->GeneratedTargetList,
              (std::vector<std::string>{"card.png", "poster.jpg", "flyer.png"}));

    // A second run logs the same 4, as the number counts listed pictures, not new targets, and
    // generates nothing.
    generator->LoadTrackers();
    EXPECT_EQ(logged->Count("Load Trackers: 4"), 2);
    EXPECT_EQ(Targets().size(), 3U);
}

TEST_F(GenerateTrackersTest, RowsWithoutAListedPictureGenerateNothingAndSayWhy) {
    SetRows({Row("https://cdn.example/m/poster.jpg"), Row("")});
    preloading->targetsURL.clear();  // listed before the row came
    // Row 0 has a picture that is no longer listed, row 1 has none, and 2 and -1 lie outside the
    // two rows.
    for (const int row : {0, 1, 2, -1}) {
        SCOPED_TRACE(row);
        logged->Clear();
        const TaskHandle task = LoadTracker(row);
        // A refused row ends its task at once, without the frame that a successful one waits.
        EXPECT_FALSE(task.IsRunning());
        EXPECT_EQ(logged->Lines().size(), 1U);
        // at() throws if the log is empty, since the size check above does not stop the test.
        EXPECT_EQ(logged->Lines().at(0).level, LogLevel::Error);
    }
    EXPECT_TRUE(Targets().empty());
    EXPECT_TRUE(generator->GeneratedTargetList.empty());
}

TEST_F(GenerateTrackersTest, ATemplateWithoutMetadataGeneratesNothing) {
    auto& bare = engine.CreateTemplate("Bare");
    bare.AddComponent<ImageTargetController>();
    generator->ImageTargetPrefab = &bare;
    SetRows({Row("https://cdn.example/m/poster.jpg")});

    LoadTracker(0);
    generator->LoadTrackers();
    EXPECT_TRUE(Targets().empty());
    // The two roots are Catalog and Trackers; a copy left behind half-made would be a third.
    EXPECT_EQ(engine.roots().size(), 2U);
    // One message from each of the two calls.
    EXPECT_EQ(logged->CountContaining("image target template"), 2);
}

}  // namespace
}  // namespace sheetlens
