// The live preview: a headless run on the sample catalog served by a local server whose sheets the test
// changes between steps; `reload` reads them again, the checker's findings go to the strip and the
// catalog is reloaded in place without leaving the camera screen or losing the tracked marker.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "catalog/metadata.h"
#include "catalog_watch.h"
#include "categories/manage_categories.h"
#include "engine/ui.h"
#include "main_scene.h"
#include "sample_server.h"
#include "script.h"
#include "session.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "tracking/image_target_controller.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToTrackedMarker =
    "wait-active 2\nframes 2\nclick 1\nclick DownloadButton\nwait-active StartPanel\nclick StartButton\n"
    "tracker found astronaut.jpg\nwait-active ImagePlane\nframes 2";

void Replace(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

class CatalogWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* samples = std::getenv("SHEETLENS_SAMPLES");
        ASSERT_NE(samples, nullptr);
        m_samples = samples;
        server.ServeDirectory("/content", m_samples / "content");
        markers = SampleCsv("markers.csv");
        categories = SampleCsv("categories.csv");
        Serve("v1");
    }
    void TearDown() override {
        runner.reset();
        app.reset();
    }

    std::string SampleCsv(const char* name) const {
        Result<std::string> csv = SampleServer::ReadTable(m_samples.string(), name, server.Url(""));
        EXPECT_TRUE(csv.ok()) << csv.error();
        return csv.ok() ? *csv : std::string();
    }
    static std::string SheetPath(const std::string& key) { return "/spreadsheets/d/" + key + "/gviz/tq"; }
    // Both sheets as they are now, with an ETag of `version`, or with none when it is empty.
    void Serve(const std::string& version) {
        server.ServeVersioned(SheetPath("markers"), markers, version.empty() ? "" : "\"m-" + version + "\"");
        server.ServeVersioned(SheetPath("categories"), categories,
                              version.empty() ? "" : "\"c-" + version + "\"");
    }

    nlohmann::json Settings(bool readLocal = false) const {
        return {{"GetSpreadsheetData",
                 {{"SpreadsheetService", "http://127.0.0.1:" + std::to_string(server.port())},
                  {"Marker_SpreadsheetKey", "markers"},
                  {"Marker_SheetName", "Markers"},
                  {"Category_SpreadsheetKey", "categories"},
                  {"Category_SheetName", "Categories"},
                  {"ReadLocalFromFile", readLocal}}},
                {"app", {{"dataDirectory", data.str()}, {"network", "on"}}}};
    }
    void Launch(const nlohmann::json& settings, DrawingChoice drawing = DrawingChoice::Null) {
        runner.reset();
        app.reset();
        auto created = Session::Create(settings, TrackerChoice::Scripted, drawing);
        ASSERT_TRUE(created.ok()) << created.error();
        app = std::move(created).value();
        runner = std::make_unique<ScriptRunner>(app->engine(), app->logged());
        AddMainSceneOperations(*runner);
        AddRunnerVerbs(*runner, *app);
        runner->OnFrame([](Engine&) { std::this_thread::sleep_for(std::chrono::microseconds(500)); });
    }
    void Run(const std::string& script) {
        auto steps = ParseScript(script);
        ASSERT_TRUE(steps.ok());
        Status status = runner->Run(*steps);
        ASSERT_TRUE(status.ok()) << status.error() << "\nlog:\n" << LogText();
    }
    std::string LogText() const {
        std::string text;
        for (const std::string& line : app->logged()->Texts()) {
            text += "  | " + line + "\n";
        }
        return text;
    }
    Engine& engine() { return app->engine(); }
    CatalogWatch& watch() { return *engine().FindObjectOfType<CatalogWatch>(IncludeInactive::Yes); }
    // The list item's copy of category `id`'s row, once the list is built.
    std::string ListedTitle(const char* id) {
        auto* list = engine().FindObjectOfType<ManageCategories>(IncludeInactive::Yes);
        runner->AdvanceUntil([list] { return !list->IsBuildingList(); }, kWaitLimitSeconds);
        SceneObject* item = engine().Find(id, IncludeInactive::Yes);
        const Cat* cat = item != nullptr ? item->GetComponent<Cat>() : nullptr;
        return cat != nullptr ? cat->Category : "<no item>";
    }
    std::string StripText() {
        SceneObject* strip = engine().Find("WatchFindings", IncludeInactive::Yes);
        const Label* label = strip != nullptr ? strip->FindChild("Text")->GetComponent<Label>() : nullptr;
        return label != nullptr ? label->text : "<no strip>";
    }

    std::string markers;
    std::string categories;
    testing::TempDir data;
    testing::LocalHttpServer server;
    std::unique_ptr<Session> app;
    std::unique_ptr<ScriptRunner> runner;

  private:
    fs::path m_samples;
};

TEST_F(CatalogWatchTest, AChangedSheetIsCheckedAndReloadedInPlaceKeepingTheCameraAndTheTrackedMarker) {
    Launch(Settings(), DrawingChoice::Offscreen);
    Run(kToTrackedMarker);
    SceneObject* target = engine().Find("astronaut", IncludeInactive::Yes);
    ASSERT_NE(target, nullptr);
    const Weak<SceneObject> tracked(target);
    ASSERT_TRUE(target->GetComponent<ImageTargetController>()->Tracked());

    // Unchanged sheets: read, compared, not reloaded.
    Run("reload");
    EXPECT_EQ(watch().counts().changes, 0);

    // A new category title, a new picture scale for the tracked marker, and a mistake on another row.
    Replace(categories, "\"Space\"", "\"Space flight\"");
    Replace(markers, "\"ImageTransparent\",\"0.8\"", "\"ImageTransparent\",\"0.5\"");
    Replace(markers, "\"ImageOpaque\",\"0.5\"", "\"ImageOpaque\",\"0,5\"");
    Serve("v2");
    Run("reload\nframes 2");
    const std::string strip = StripText();
    const char* kScreenshots = std::getenv("SHEETLENS_WATCH_SCREENSHOTS");
    if (kScreenshots != nullptr) {
        Run(std::string("screenshot ") + kScreenshots + "/watch-ar-view.png");
    }

    EXPECT_EQ(watch().counts().reloads, 1) << LogText();
    EXPECT_NE(strip.find("row 5 ImageScale"), std::string::npos) << strip;
    const auto& findings = watch().findings();
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [](const LintFinding& finding) {
        return finding.table == LintTable::Markers && finding.row == 5 && finding.column == "ImageScale";
    })) << strip;
    EXPECT_TRUE(engine().Find("WatchFindings")->activeInHierarchy());
    // The camera screen stays, with the same tracked target, which carries the new row.
    EXPECT_TRUE(engine().Find("ARView")->activeInHierarchy());
    ASSERT_EQ(tracked.get(), target);
    EXPECT_TRUE(target->GetComponent<ImageTargetController>()->Tracked());
    EXPECT_FLOAT_EQ(target->GetComponent<Metadata>()->ImageScale, 0.5F);
    EXPECT_EQ(ListedTitle("1"), "Space flight");

    // The server still holds that version: both requests are answered 304, nothing is reloaded.
    const int notModified = server.NotModifiedCount(SheetPath("markers"));
    Run("reload");
    EXPECT_EQ(server.NotModifiedCount(SheetPath("markers")), notModified + 1);
    EXPECT_EQ(server.NotModifiedCount(SheetPath("categories")), 1);
    EXPECT_EQ(watch().counts().notModified, 2);
    EXPECT_EQ(watch().counts().reloads, 1);

    if (kScreenshots != nullptr) {
        Run(std::string("click ARBackButton\nclick BackButton\nframes 2\nscreenshot ") + kScreenshots +
            "/watch-list.png");
    }
}

// Without validators every re-read downloads the sheets, and only a changed text reloads.
TEST_F(CatalogWatchTest, WithoutValidatorsTheTextDecidesAndAWatchReadsOnItsOwn) {
    Serve("");
    Launch(Settings());
    Run("wait-active 2\nreload\nreload");
    EXPECT_EQ(watch().counts().requests, 4);
    EXPECT_EQ(watch().counts().changes, 0);
    EXPECT_EQ(server.NotModifiedCount(SheetPath("markers")), 0);

    Replace(categories, "\"Ocean\"", "\"Deep ocean\"");
    Serve("");
    Run("watch on\nwait-log Watch: the catalog changed\nwatch off");
    EXPECT_EQ(watch().counts().reloads, 1) << LogText();
    EXPECT_EQ(ListedTitle("2"), "Deep ocean");
    EXPECT_NE(StripText().find("no findings"), std::string::npos) << StripText();
}

// Local tables: the file's time and size say when to read it again, its text whether it changed; a
// text the viewer refuses is reported and leaves the catalog as it was.
TEST_F(CatalogWatchTest, LocalTablesAreReadAgainWhenTheirFileChanges) {
    Launch(Settings());
    Run("wait-active 2");
    Launch(Settings(/*readLocal=*/true));
    Run("wait-active 2\nreload");
    const fs::path copy = data.path() / "categories.csv";
    const int reads = watch().counts().reads;

    // The same text written again: a new time, the same text, no reload.
    std::ofstream(copy, std::ios::binary) << categories;
    Run("reload");
    EXPECT_EQ(watch().counts().reloads, 0);

    std::string changed = categories;
    Replace(changed, "\"Space\"", "\"Space, local\"");
    std::ofstream(copy, std::ios::binary) << changed;
    Run("reload");
    EXPECT_EQ(watch().counts().reloads, 1) << LogText();
    EXPECT_EQ(ListedTitle("1"), "Space, local");
    EXPECT_EQ(watch().counts().reads, reads + 2);
    EXPECT_EQ(watch().counts().requests, 0);

    // A cell the reader refuses: the findings say so, the list keeps the last good catalog.
    std::string broken = markers;
    Replace(broken, "\"TRUE\",\"https://example.com\"", "\"1\",\"https://example.com\"");
    std::ofstream(data.path() / "markers.csv", std::ios::binary) << broken;
    Run("reload");
    EXPECT_EQ(watch().counts().changes, 2);
    EXPECT_EQ(watch().counts().reloads, 1);
    EXPECT_NE(StripText().find("not loaded"), std::string::npos) << StripText();
    EXPECT_EQ(ListedTitle("1"), "Space, local");
}

}  // namespace
}  // namespace sheetlens
