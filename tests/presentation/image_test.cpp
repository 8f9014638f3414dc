/*
 * Drives pictures from a marker row to the image plane on simulated services. A row goes through
 * the dispatch to manageImage, which places the plane, then reads the picture from the data
 * directory or downloads it, shows it and stores it by its file name. Cached pictures appear
 * within the Show call, while downloads need frames to be stepped, so tests script a response
 * before Show and call StepFor after it. The fixture shares one plane, log and data directory, so
 * table tests reset what an earlier row could have left behind.
 */
#include "presentation/manage_image.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/internet_connection.h"
#include "catalog/records.h"
#include "categories/popup_control.h"
#include "content_cache/manage_loaders.h"
#include "engine/math.h"
#include "engine/ui.h"
#include "platform/files.h"
#include "platform/sim/sim_platform.h"
#include "platform/storage_layout.h"
#include "presentation/curved_canvas.h"
#include "presentation/parse_data.h"
#include "presentation_scene.h"

namespace sheetlens {
namespace {

constexpr const char* kPictureUrl = "https://cdn.test/pictures/photo.png";
constexpr const char* kLink = "https://example.com/more";
// Length of one simulated frame in seconds, used as the tolerance where a report can only fall on
// a frame.
constexpr double kFrame = 1.0 / 60;

MarkerRowContent PictureRow(std::string url = kPictureUrl, float scale = 1) {
    MarkerRowContent row;
    row.ImageURL = std::move(url);
    row.ImageScale = scale;
    return row;
}

// Takes the type as a parameter so that the placement table can also build flat rows that carry a
// radius and an angle.
MarkerRowContent CylinderRow(float scale, float radius, int angle, std::string type = "cylinder") {
    MarkerRowContent row = PictureRow(kPictureUrl, scale);
    row.ImageType = std::move(type);
    row.ImageCylinderRadius = radius;
    row.ImageCylinderBlendAngle = angle;
    return row;
}

// Dispatch, the image presenter, the loading indicators, the retry panel and the popup on sim services.
// Unscripted downloads fail the test.
class ImageTest : public testing::PresentationScene {
  protected:
    ImageTest() {
        FailUnscriptedDownloads();
        // The materials and the missing picture have member initialisers, so they exist when this
        // callback passes them on. It sets NormalImagePlane but not ImagePlane or the peers, which
        // the first test expects to be filled in by the time a test body runs.
        Build([this] {
            plane = &Hidden("ImagePlane", arContent);
            view = &plane->AddComponent<ImageView>();
            curve = &plane->AddComponent<CurvedCanvas>();

            image = &engine.CreateObject("manageImage").AddComponent<manageImage>();
            image->NormalImagePlane = plane;
            image->ImageTransparent = transparent;
            image->ImageOriginal = original;
            image->noImage = missing;
        });
    }

    Bytes Png(int width, int height) {
        // Four bytes per pixel, each 200: an 8 by 4 picture takes 128 bytes. The content is
        // uniform because tests tell pictures apart by size, format or name.
        Image pixels{width, height, PixelFormat::Rgba8,
                     Bytes(static_cast<std::size_t>(width * height) * 4, 200)};
        return engine.platform().codec->EncodePng(pixels).value();
    }
    void PutInCache(const std::string& name, int width = 8, int height = 4) {
        // ASSERT in a helper leaves only the helper, so a failed write is reported here and the
        // calling test still goes on.
        ASSERT_TRUE(engine.platform().files->WriteBytes(CacheFile(name), Png(width, height)).ok());
    }
    // A pump is one frame, so the default of 3 keeps the download unfinished when Show returns but
    // done well within the half second that most callers step. The default size of 6 by 5 differs
    // from the cached default of 8 by 4.
    void Serve(const std::string& url, int width = 6, int height = 5, int pumps = 3) {
        SimResponse response = SimResponse::FromBytes(Png(width, height));
        response.pumpsUntilDone = pumps;
        sim.downloads->Script(url, std::move(response));
    }
    // The names of the files in the data directory.
    std::vector<std::string> CachedFiles() const {
        // The iteration order of a directory is unspecified, so callers compare this list only
        // when they expect one name or none.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    void ClearCache() {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            std::filesystem::remove_all(entry.path());
        }
    }
    // Returns a plain pointer so that looking at the texture does not keep it alive; the tests on
    // freed textures rely on that.
    Texture* Shown() const { return view->picture != nullptr ? view->picture->texture.get() : nullptr; }
    // Goes through the dispatch rather than straight to manageImage, so the previous content is
    // unloaded first, as the texture tests expect.
    void Show(const MarkerRowContent& row) { dispatch->parseSpreadsheetMetadata(row); }

    std::shared_ptr<Material> transparent = std::make_shared<Material>(Material{"ImageTransparent", true});
    std::shared_ptr<Material> original = std::make_shared<Material>(Material{"ImageOriginal", false});
    std::shared_ptr<Picture> missing = std::make_shared<Picture>();
    SceneObject* plane = nullptr;
    ImageView* view = nullptr;
    CurvedCanvas* curve = nullptr;
    manageImage* image = nullptr;
};

TEST_F(ImageTest, SetUpFindsThePeersThePopupAndTheDataDirectory) {
    EXPECT_EQ(image->ImagePlane, plane);
    EXPECT_EQ(image->parseData, dispatch);
    EXPECT_EQ(image->manageLoaders, loaders);
    EXPECT_EQ(image->InternetConnection, connection);
    EXPECT_EQ(image->PopupControl, popup);
    EXPECT_EQ(image->DeviceDataPath, dir.str());
}

// ---- Placement --------------------------------------------------------------------------------------

TEST_F(ImageTest, PlacesThePlaneFlatOrOnACylinderByItsType) {
    // A flat plane turns about x and scales evenly, ignoring radius and angle. A cylinder turns
    // about y and takes x and z from the radius and y from the scale: scale 0.5 with radius 2
    // gives (2, 0.5, 2). The type is matched without regard to case, "curved" is not a cylinder,
    // and an angle of 200 passes through unchanged.
    const struct {
        const char* type;
        int orientation;
        float scale;
        float radius;
        int angle;
        bool cylinder;
        glm::vec3 euler;
        glm::vec3 localScale;
    } cases[] = {
        {"", 90, 2, 5, 30, false, {90, 0, 0}, {2, 2, 2}},
        {"curved", 45, 1.5F, 0, 0, false, {45, 0, 0}, {1.5F, 1.5F, 1.5F}},
        {"Cylinder", 90, 0.5F, 2, 120, true, {0, 90, 0}, {2, 0.5F, 2}},
        {"CYLINDRICAL", 30, 1, 3, 200, true, {0, 30, 0}, {3, 1, 3}},
        {"cylindrical", -60, 4, 0.5F, 45, true, {0, -60, 0}, {0.5F, 4, 0.5F}},
    };
    PutInCache("photo.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        logged->Clear();
        MarkerRowContent row = CylinderRow(c.scale, c.radius, c.angle, c.type);
        row.ImageOrientation = c.orientation;
        row.ImagePositionX = 1;
        row.ImagePositionY = 2;
        row.ImagePositionZ = 3;
        Show(row);

        EXPECT_TRUE(plane->activeSelf());
        EXPECT_EQ(image->cylinder, c.cylinder);
        EXPECT_EQ(curve->vertexBending(), c.cylinder);
        // The angle is checked only for cylinders, since a flat plane does not bend and its angle
        // has no effect.
        if (c.cylinder) {
            EXPECT_EQ(curve->angle(), c.angle);
        }
        EXPECT_EQ(logged->Count("ADJUST CYLINDER OPTIONS"), c.cylinder ? 1 : 0);
        const Transform& placed = plane->transform();
        EXPECT_EQ(placed.localPosition, glm::vec3(1, 2, 3));
        // Rotations are compared by the angle between them, which tolerates rounding in the
        // conversion from Euler degrees.
        EXPECT_LT(AngleDegrees(placed.localRotation, EulerDegrees(c.euler)), 0.1F);
        EXPECT_EQ(placed.localScale, c.localScale);
    }
}

TEST_F(ImageTest, AZeroScaleOrRadiusKeepsThePreviousScaleAndSaysSo) {
    // One zero rejects the new scale as a whole: in the last row radius 2 is not applied and (3,
    // 3, 3) stays. The log line gives the row's scale even when the radius is the zero value,
    // hence 1.5 in the second row.
    const struct {
        const char* name;
        MarkerRowContent before;
        MarkerRowContent zero;
        glm::vec3 kept;
        const char* line;
    } cases[] = {
        {"flat after flat",
         PictureRow(kPictureUrl, 3),
         PictureRow(kPictureUrl, 0),
         {3, 3, 3},
         "Issue with Scale size: 0"},
        {"cylinder without radius",
         CylinderRow(0.5F, 2, 90),
         CylinderRow(1.5F, 0, 90),
         {2, 0.5F, 2},
         "Issue with Scale size: 1.5"},
        {"cylinder without scale",
         CylinderRow(0.5F, 2, 90),
         CylinderRow(0, 4, 90),
         {2, 0.5F, 2},
         "Issue with Scale size: 0"},
        {"cylinder after flat",
         PictureRow(kPictureUrl, 3),
         CylinderRow(0, 2, 90),
         {3, 3, 3},
         "Issue with Scale size: 0"},
    };
    PutInCache("photo.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Show(c.before);
        // Cleared between the two calls so that the count covers only the zero row.
        logged->Clear();
        Show(c.zero);
        EXPECT_EQ(plane->transform().localScale, c.kept);
        EXPECT_EQ(logged->Count(c.line), 1);
        EXPECT_TRUE(plane->activeSelf());
    }
}

TEST_F(ImageTest, OnlyTheExactNameChoosesTheTransparentMaterial) {
    // The comparison is case-sensitive, and any other name, the empty one included, falls back to
    // the original material.
    const struct {
        const char* material;
        bool transparent;
    } cases[] = {{"ImageTransparent", true}, {"imagetransparent", false}, {"", false}, {"VideoAlpha", false}};
    PutInCache("photo.png");
    for (const auto& c : cases) {
        MarkerRowContent row = PictureRow();
        row.ImageMaterial = c.material;
        Show(row);
        EXPECT_EQ(view->material, c.transparent ? transparent : original) << c.material;
    }
}

// ---- Cache hit and miss -------------------------------------------------------------------------------

TEST_F(ImageTest, ACachedPictureIsShownInTheSameFrameBlockCompressed) {
    PutInCache("photo.png", 8, 4);
    MarkerRowContent row = PictureRow();
    row.Link = kLink;
    Show(row);  // no frame in between

    EXPECT_TRUE(plane->activeSelf());
    ASSERT_NE(Shown(), nullptr);
    // A picture read from the cache is held in loadImage and a downloaded one in imageSaveTexture;
    // the two have different lifetimes.
    EXPECT_EQ(Shown(), image->loadImage.get());
    EXPECT_EQ(Shown()->image.format, PixelFormat::Dxt1);
    EXPECT_EQ(Shown()->width(), 8);
    EXPECT_EQ(Shown()->height(), 4);
    // The rectangle spans the whole texture and the pivot is its centre, so the picture sits
    // centred on the plane.
    EXPECT_EQ(view->picture->rect, glm::vec4(0, 0, 8, 4));
    EXPECT_EQ(view->picture->pivot, glm::vec2(0.5F));
    EXPECT_EQ(view->picture->pixelsPerUnit, 100);
    EXPECT_EQ(
        logged->Count(std::string("LOADED IMAGE FROM CACHE: ") + kPictureUrl + " Image name: photo.png"), 1);
    EXPECT_EQ(logged->Count("ImagePlane: ImagePlane"), 1);
    // A cache hit must not touch the network or leave the busy indicator on.
    EXPECT_TRUE(sim.downloads->StartedUrls().empty());
    EXPECT_FALSE(busy->activeSelf());
    EXPECT_TRUE(linkButton->activeSelf());
}

TEST_F(ImageTest, ADownloadedPictureIsShownUncompressedStoredAndNextTimeReadFromTheCache) {
    // Ten pumps last about 0.17 seconds, long enough to see the hidden plane and the busy
    // indicator before StepFor(1.0) completes the download.
    Serve(kPictureUrl, 6, 5, 10);
    Show(PictureRow());
    EXPECT_FALSE(plane->activeSelf());
    EXPECT_TRUE(busy->activeSelf());
    EXPECT_TRUE(loaders->ContentSlider->gameObject().activeSelf());

    StepFor(1.0);
    EXPECT_EQ(logged->Count(std::string("DOWNLOADED: ") + kPictureUrl + " Image name: photo.png"), 1);
    EXPECT_TRUE(plane->activeSelf());
    ASSERT_NE(Shown(), nullptr);
    EXPECT_EQ(Shown(), image->imageSaveTexture.get());
    EXPECT_EQ(Shown()->image.format, PixelFormat::Rgba8);
    EXPECT_EQ(Shown()->width(), 6);
    EXPECT_FALSE(busy->activeSelf());
    // The bar and its text go back to zero when the picture arrives, ready for the next download.
    EXPECT_EQ(loaders->ContentSlider->value(), 0);
    EXPECT_EQ(loaders->LoadPercentageText->text, "0%");
    const auto stored = engine.platform().files->ReadBytes(CacheFile("photo.png"));
    ASSERT_TRUE(stored.ok());
    const auto decoded = engine.platform().codec->Decode(*stored);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->width, 6);
    EXPECT_EQ(decoded->height, 5);

    // A weak pointer watches the texture without owning it, so expired() tells whether the
    // presenter let go of it.
    const std::weak_ptr<Texture> downloaded = image->imageSaveTexture;
    Show(PictureRow());
    // Still one started download: the second Show was served by the file stored after the first.
    EXPECT_EQ(sim.downloads->StartedUrls().size(), 1U);
    ASSERT_NE(Shown(), nullptr);
    EXPECT_EQ(Shown()->image.format, PixelFormat::Dxt1);
    EXPECT_TRUE(downloaded.expired());  // the dispatch's unload freed it
}

TEST_F(ImageTest, DownloadProgressGoesToTheBarEveryTenthOfASecond) {
    // Progress rises by 0.02 per pump and ends at 0.9, so each update differs from the one before
    // and can be seen as a change of the bar.
    constexpr int kPumps = 45;
    SimResponse response = SimResponse::FromBytes(Png(4, 4));
    response.pumpsUntilDone = kPumps;
    for (int i = 1; i <= kPumps; ++i) {
        response.progressSteps.push_back(static_cast<float>(i) / 50);
    }
    // Copied before the response is moved into the script, because the steps are needed for
    // comparison below.
    const std::vector<float> steps = response.progressSteps;
    sim.downloads->Script(kPictureUrl, std::move(response));

    Show(PictureRow());
    struct Report {
        double time;
        float value;
    };
    // The time and value at the start count as the first report, so the first gap is measured as
    // well.
    std::vector<Report> reports = {{engine.time().time, loaders->ContentSlider->value()}};
    for (int frame = 1; frame <= kPumps + 5 && !plane->activeSelf(); ++frame) {
        Step();
        const float value = loaders->ContentSlider->value();
        // Once the plane is visible the bar has been reset to zero, which is no progress report
        // and must not enter the list.
        if (!plane->activeSelf() && value != reports.back().value) {
            reports.push_back({engine.time().time, value});
            // Each pump is a frame: the bar shows the progress of the frame it was set in.
            EXPECT_FLOAT_EQ(value, steps[static_cast<std::size_t>(frame - 1)]) << "frame " << frame;
            EXPECT_EQ(loaders->LoadPercentageText->text, manageLoaders::PercentageText(value));
        }
    }
    ASSERT_TRUE(plane->activeSelf());
    // A tenth of a second is 6 frames, or 7 if rounding misses the sixth. In 45 pumps that gives
    // at least 6 changes, plus the starting entry.
    ASSERT_GE(reports.size(), 6U);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        const double gap = reports[i].time - reports[i - 1].time;
        // The small margin absorbs rounding in the summed frame times; the upper bound allows one
        // frame, as a due report waits for the next one.
        EXPECT_GE(gap, 0.1 - 1e-9) << "report " << i;
        EXPECT_LE(gap, 0.1 + kFrame + 1e-9) << "report " << i;
    }
}

TEST_F(ImageTest, APictureIsStoredByItsNameOrOnlyShown) {
    // The name is what follows the last slash, query included. The endings .Png and .jpeg are not
    // accepted although .JPG is, and a name containing .png is written as PNG even if it ends in
    // .jpg. A backslash makes the name unusable as a file name. Pictures that cannot be stored are
    // still shown.
    const struct {
        std::string url;
        std::string stored;  // empty: shown and not stored
        bool png;
        std::string line;
    } cases[] = {
        {"https://cdn.test/p/photo.png", "photo.png", true, ""},
        {"https://cdn.test/p/photo.JPG", "photo.JPG", false, ""},
        {"https://cdn.test/p/photo.png.jpg", "photo.png.jpg", true, ""},
        {"https://cdn.test/p/photo.png?size=2", "photo.png?size=2", true, ""},
        {"https://cdn.test/p/photo.jpeg", "", false, "Image extension is not supported"},
        {"https://cdn.test/p/photo.Png", "", false, "Image extension is not supported"},
        {"https://cdn.test/p/", "", false, "Image extension is not supported"},
        {"https://cdn.test/p/..\\photo.png", "", false,
         "Picture not stored, '..\\photo.png' cannot be a file name in the data directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Each row starts from an empty directory, because the list of files is compared as a
        // whole.
        ClearCache();
        logged->Clear();
        Serve(c.url);
        Show(PictureRow(c.url));
        StepFor(0.5);

        EXPECT_TRUE(plane->activeSelf());
        ASSERT_NE(Shown(), nullptr);
        EXPECT_EQ(Shown()->image.format, PixelFormat::Rgba8);
        if (c.stored.empty()) {
            EXPECT_TRUE(CachedFiles().empty());
            EXPECT_EQ(logged->Count(c.line), 1);
            continue;
        }
        EXPECT_EQ(CachedFiles(), std::vector<std::string>{c.stored});
        const auto bytes = engine.platform().files->ReadBytes(CacheFile(c.stored));
        ASSERT_TRUE(bytes.ok());
        ASSERT_GE(bytes->size(), 2U);
        // PNG files begin with 0x89 'P' and JPEG files with 0xFF 0xD8. The served bytes are PNG in
        // all rows, so a JPEG start shows that the picture was encoded anew for its name.
        EXPECT_EQ((*bytes)[0], c.png ? 0x89 : 0xFF);
        EXPECT_EQ((*bytes)[1], c.png ? 'P' : 0xD8);
    }
}

// ---- Failures ---------------------------------------------------------------------------------------

TEST_F(ImageTest, AFailedDownloadShowsTheMissingPictureAndTheRetryPanelAndStoresNothing) {
    // The three ways to fail: an HTTP status, no connection, and a successful answer that does not
    // decode. The decoder's wording is left open, so the last row checks only the start of the
    // line.
    const struct {
        const char* name;
        SimResponse response;
        std::string error;  // empty: any text
    } cases[] = {
        {"not found", SimResponse::Text("", 404), "HTTP 404"},
        {"transport", SimResponse::Failure("connection refused"), "connection refused"},
        {"not a picture", SimResponse::Text("<html>sign in first</html>"), ""},
    };
    const std::string line =
        std::string("NO SUCH URL: ") + kPictureUrl + " Image name: photo.png. Or wrong internet connection: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Closed by hand, since a panel left open by the previous row would satisfy the check
        // without being opened again.
        repeatPanel->SetActive(false);
        logged->Clear();
        sim.downloads->Script(kPictureUrl, c.response);
        MarkerRowContent row = PictureRow();
        row.Link = kLink;
        Show(row);
        StepFor(0.5);

        EXPECT_TRUE(repeatPanel->activeSelf());
        EXPECT_TRUE(plane->activeSelf());
        EXPECT_EQ(view->picture, missing);
        if (c.error.empty()) {
            EXPECT_EQ(logged->CountContaining(line), 1);
        } else {
            EXPECT_EQ(logged->Count(line + c.error), 1);
        }
        // Nothing may be stored on failure, or the next Show would find the bad file in the cache
        // and not try the network again.
        EXPECT_TRUE(CachedFiles().empty());
        EXPECT_FALSE(busy->activeSelf());
        EXPECT_TRUE(linkButton->activeSelf());
    }
}

TEST_F(ImageTest, TheRetryButtonDownloadsTheFailedPictureAgain) {
    sim.downloads->Script(kPictureUrl, SimResponse::Failure("timed out"));
    Show(PictureRow());
    StepFor(0.5);
    ASSERT_TRUE(repeatPanel->activeSelf());

    // Scripted after the first attempt has ended, so the retry gets this 3 by 3 picture; its width
    // proves which response was shown.
    Serve(kPictureUrl, 3, 3);
    connection->CheckInternetForRepeatButton();
    StepFor(0.5);
    EXPECT_FALSE(repeatPanel->activeSelf());
    EXPECT_EQ(sim.downloads->StartedUrls().size(), 2U);
    ASSERT_NE(Shown(), nullptr);
    EXPECT_EQ(Shown()->width(), 3);
    EXPECT_EQ(CachedFiles(), std::vector<std::string>{"photo.png"});
}

TEST_F(ImageTest, ALinkOtherThanHttpIsRefusedAndNeverFetched) {
    // The names all end in .png, so the refusal comes from the link's scheme or its absence, not
    // from the file extension.
    for (const char* url : {"file:///etc/photo.png", "ftp://cdn.test/photo.png", "photo.png"}) {
        SCOPED_TRACE(url);
        repeatPanel->SetActive(false);
        logged->Clear();
        Show(PictureRow(url));
        // These frames give a wrongly accepted link time to start a download, which the check
        // after the loop would catch.
        StepFor(0.3);
        EXPECT_EQ(
            logged->Count(std::string("Picture link refused, only http and https links are fetched: ") + url),
            1);
        EXPECT_TRUE(repeatPanel->activeSelf());
        EXPECT_TRUE(plane->activeSelf());
        EXPECT_EQ(view->picture, missing);
    }
    EXPECT_TRUE(sim.downloads->StartedUrls().empty());
    EXPECT_TRUE(CachedFiles().empty());
}

TEST_F(ImageTest, ADamagedCachedPictureIsKeptAndShownAsMissing) {
    // The file exists but does not decode. It counts as a cache hit all the same: it is neither
    // deleted nor overwritten, and no download is started to replace it.
    ASSERT_TRUE(engine.platform().files->WriteText(CacheFile("photo.png"), "half a picture").ok());
    Show(PictureRow());
    EXPECT_EQ(logged->CountContaining("Cached picture could not be read: " + CacheFile("photo.png")), 1);
    EXPECT_TRUE(plane->activeSelf());
    EXPECT_EQ(view->picture, missing);
    EXPECT_EQ(engine.platform().files->ReadText(CacheFile("photo.png")).value(), "half a picture");
    EXPECT_TRUE(sim.downloads->StartedUrls().empty());
}

// ---- The link button ----------------------------------------------------------------------------------

TEST_F(ImageTest, TheLinkButtonComesWithThePictureWhenTheRowHasALinkAndTheNetworkIsThere) {
    // Both conditions are needed: a link without a network, or a network without a link, leaves
    // the button hidden even though the cached picture is shown.
    const struct {
        const char* link;
        bool reachable;
        bool shown;
    } cases[] = {{kLink, true, true}, {"", true, false}, {kLink, false, false}};
    PutInCache("photo.png");
    for (const auto& c : cases) {
        sim.network->Set(c.reachable);
        MarkerRowContent row = PictureRow();
        row.Link = c.link;
        Show(row);
        EXPECT_EQ(linkButton->activeSelf(), c.shown) << c.link << " " << c.reachable;
    }

    sim.network->Set(true);
    // Twenty pumps keep the download running through the 5 frames stepped first; the further half
    // second, about 30 frames, finishes it.
    Serve("https://cdn.test/other.png", 4, 4, 20);
    MarkerRowContent downloading = PictureRow("https://cdn.test/other.png");
    downloading.Link = kLink;
    Show(downloading);
    Step(5);
    EXPECT_FALSE(linkButton->activeSelf());  // not before the picture is there
    StepFor(0.5);
    EXPECT_TRUE(linkButton->activeSelf());
}

// ---- Unloading ----------------------------------------------------------------------------------------

TEST_F(ImageTest, UnloadingDuringADownloadAbandonsItAndWritesNothing) {
    Serve(kPictureUrl, 4, 4, 30);
    // A cylinder row is used so that the reset of the cylinder flag by unloadAll can be observed.
    Show(CylinderRow(1, 2, 90));
    Step(5);
    ASSERT_TRUE(image->cylinder);
    dispatch->unloadAll();

    EXPECT_EQ(sim.downloads->AbandonedUrls(), std::vector<std::string>{kPictureUrl});
    EXPECT_EQ(image->www, nullptr);
    EXPECT_FALSE(image->cylinder);
    EXPECT_FALSE(plane->activeSelf());
    // The abandoned download had about 25 pumps left, so one second would be enough for it to
    // finish and show or store its picture if it were still running.
    StepFor(1.0);
    EXPECT_EQ(logged->CountContaining("DOWNLOADED: "), 0);
    EXPECT_FALSE(plane->activeSelf());
    EXPECT_TRUE(CachedFiles().empty());
}

TEST_F(ImageTest, UnloadingFreesTheDownloadedTextureAndTheNextCacheReadFreesTheCachedOne) {
    Serve(kPictureUrl);
    Show(PictureRow());
    StepFor(0.5);
    // Taken while the picture is still shown; the check on the next line makes sure that the later
    // expiry is caused by unloadAll.
    const std::weak_ptr<Texture> downloaded = image->imageSaveTexture;
    ASSERT_FALSE(downloaded.expired());
    dispatch->unloadAll();
    EXPECT_TRUE(downloaded.expired());
    EXPECT_EQ(image->www, nullptr);
    EXPECT_FALSE(plane->activeSelf());

    // The download above stored the file, so this Show reads it from the cache and fills loadImage
    // instead of imageSaveTexture.
    Show(PictureRow());
    const std::weak_ptr<Texture> cached = image->loadImage;
    dispatch->unloadAll();
    EXPECT_FALSE(cached.expired());  // kept until the next picture is read from the cache
    Show(PictureRow());
    EXPECT_TRUE(cached.expired());
    EXPECT_EQ(Shown(), image->loadImage.get());
}

TEST_F(ImageTest, ASecondGetImageReplacesTheRunningCheck) {
    Serve("https://cdn.test/a.png", 4, 4, 30);
    Serve("https://cdn.test/b.png", 2, 2, 3);
    // Called directly, without the dispatch and its unload, so getImage itself must abandon the
    // running download. Otherwise a.png, with 30 pumps, would finish after b.png within the second
    // stepped below, replace it on the plane and be stored as well.
    image->getImage("https://cdn.test/a.png");
    Step(2);
    image->getImage("https://cdn.test/b.png");
    EXPECT_EQ(sim.downloads->AbandonedUrls(), std::vector<std::string>{"https://cdn.test/a.png"});
    StepFor(1.0);
    ASSERT_NE(Shown(), nullptr);
    EXPECT_EQ(Shown()->name, "b.png");
    EXPECT_EQ(CachedFiles(), std::vector<std::string>{"b.png"});
}

}  // namespace
}  // namespace sheetlens
