/*
 * Checks a target database, read from a folder or from an HTTP base URL, and the recognition that
 * looks for its pictures in camera frames. Helpers generate the input: seeded pictures, PNG bytes,
 * slanted camera frames and JSON entries, which a temporary folder holds as targets.json and
 * picture files. Loads advance through Pump calls, so the tests drive them in bounded loops before
 * they look at entries, errors and targets. Recognition runs on the calling thread, which lets a
 * test take the result straight after SetFrame. The last fixture moves the same recognition into a
 * simulated platform and steps a whole engine scene, from the camera frame to the dispatched
 * metadata.
 */
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/engine.h"
#include "platform/desktop/downloads/curl_download_service.h"
#include "platform/portable/files/local_file_system.h"
#include "platform/portable/tracking/opencv_cloud_recognition.h"
#include "platform/portable/tracking/opencv_image_tracker.h"
#include "platform/portable/tracking/opencv_image_tracking_engine.h"
#include "platform/portable/tracking/target_database.h"
#include "platform/portable/tracking/target_features.h"
#include "platform/sim/sim_platform.h"
#include "presentation/parse_data.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "tracking/cloud_recognition_behaviour.h"
#include "tracking/image_target_controller.h"
#include "tracking/image_tracker_behaviour.h"

namespace sheetlens {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::LocalHttpServer;
using testing::TempDir;

// The scene test expects this text word for word in the log and its two URLs in the parsed data,
// so a change here must be made there too.
constexpr const char* kCardJson =
    R"({"image": {"url": "https://cdn.example/card.png"}, "link": "https://example.org/card"})";
// Loopback transfers need real time; this bound only keeps a broken load from hanging the run.
constexpr auto kGiveUpAfter = std::chrono::seconds(20);
// Folder loads need a few pumps: the index, then the pictures a few at a time.
constexpr int kMaxPumps = 100;

// Packs three bytes at a time into a 24-bit group and writes it as four 6-bit digits. Missing
// bytes at the end count as zero bits and their digits become '='. For "Ma" the group is 0x4D6100,
// its first three digits are 19, 22 and 4, and the result is "TWE=". An empty text gives an empty
// string.
std::string Base64(std::string_view text) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        // The step through unsigned char keeps a byte above 127 from being sign-extended, which
        // would set the upper bits of the group and spoil the other digits.
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << 16;
        if (i + 1 < text.size()) {
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8;
        }
        if (i + 2 < text.size()) {
            group |= static_cast<unsigned char>(text[i + 2]);
        }
        encoded += kAlphabet[(group >> 18) & 63];
        encoded += kAlphabet[(group >> 12) & 63];
        encoded += i + 1 < text.size() ? kAlphabet[(group >> 6) & 63] : '=';
        encoded += i + 2 < text.size() ? kAlphabet[group & 63] : '=';
    }
    return encoded;
}

// A marker with plenty of corners: random filled shapes and lines on a flat ground.
// Recognition within the frame, as the cloud recognition's own tracker does it.
OpenCvTrackingSettings InlineTracking() {
    // A test reads the recognised targets as soon as SetFrame returns. On a worker thread the
    // result could arrive some frames later, and the checks would depend on timing.
    OpenCvTrackingSettings settings;
    settings.recognitionThread = RecognitionThread::Caller;
    return settings;
}

// The seed decides the picture, so a test can generate it again instead of keeping it: the
// database test writes seed 1 and later compares the loaded bytes with a second seed 1 picture.
// Pictures meant to be told apart need different seeds.
cv::Mat ShapesPicture(std::uint64_t seed, int side = 480) {
    // All colours, places and sizes come from this one generator. An added or removed draw shifts
    // the values that follow it and so changes the rest of the picture for the same seed.
    cv::RNG rng(seed);
    cv::Mat picture(side, side, CV_8UC3, cv::Scalar::all(rng.uniform(60, 200)));
    auto colour = [&rng] {
        return cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    };
    auto point = [&rng, side] { return cv::Point(rng.uniform(0, side), rng.uniform(0, side)); };
    for (int i = 0; i < 160; ++i) {
        cv::Point at = point();
        // The upper bound of uniform is exclusive for integers: with the default side of 480 the
        // size runs from 12 to 59 pixels. Shapes may run over the edge of the picture, where
        // OpenCV clips them.
        int size = rng.uniform(side / 40, side / 8);
        // The remainder deals the 160 rounds out evenly, 40 to each kind of shape, while place,
        // size and colour stay random.
        switch (i % 4) {
            case 0:
                cv::rectangle(picture, at, at + cv::Point(size, rng.uniform(side / 40, side / 8)), colour(),
                              cv::FILLED);
                break;
            case 1:
                cv::circle(picture, at, size / 2, colour(), cv::FILLED);
                break;
            case 2:
                cv::line(picture, at, point(), colour(), rng.uniform(1, 5));
                break;
            default: {
                // For a size of 30 at (100, 100) the corners are (100, 100), (130, 110) and (107,
                // 130). A triangle is convex at any size, as fillConvexPoly requires.
                std::vector<cv::Point> triangle = {at, at + cv::Point(size, size / 3),
                                                   at + cv::Point(size / 4, size)};
                cv::fillConvexPoly(picture, triangle, colour());
            }
        }
    }
    return picture;
}

// PNG is lossless, and the same pixels give the same bytes within one run, so the output serves
// both as a file to load and as the value to compare with.
Bytes Png(const cv::Mat& picture) {
    std::vector<std::uint8_t> bytes;
    cv::imencode(".png", picture, bytes);
    return bytes;
}

// A 640x480 camera frame: a soft, low-contrast ground with `picture` (if any) seen at a slant.
CameraFrame Frame(const cv::Mat* picture, std::int64_t index = 0) {
    cv::Mat noise(480, 640, CV_8UC3);
    // The fixed seed gives each frame the same ground, so two frames differ just by the picture
    // shown and by their index and time.
    cv::RNG(7).fill(noise, cv::RNG::NORMAL, cv::Scalar::all(120), cv::Scalar::all(20));
    cv::Mat frame;
    // With an empty kernel size OpenCV derives the kernel from the sigma of 6. The blur smooths
    // away the pixel noise, which would otherwise offer the tracker corners of its own.
    cv::GaussianBlur(noise, frame, cv::Size(0, 0), 6.0);
    if (picture != nullptr) {
        // The width stands for both sides, so the picture must be square, as ShapesPicture makes
        // it. A wider one would be mapped with the wrong height.
        auto side = static_cast<float>(picture->cols);
        std::vector<cv::Point2f> from = {{0, 0}, {side, 0}, {side, side}, {0, side}};
        // Both corner lists run top left, top right, bottom right, bottom left; their order must
        // match or the picture is twisted or mirrored. The target corners lie inside the 640x480
        // frame, so the whole picture stays in view.
        std::vector<cv::Point2f> to = {{170, 90}, {480, 115}, {460, 400}, {150, 380}};
        // The transparent border mode leaves the pixels outside the slanted picture as they are,
        // which keeps the blurred ground. A constant border would paint over it.
        cv::warpPerspective(*picture, frame, cv::getPerspectiveTransform(from, to), frame.size(),
                            cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    }
    cv::Mat rgba;
    // OpenCV keeps colours as blue, green, red, while the camera image is declared Rgba8, so the
    // channels are swapped and an opaque alpha is added.
    cv::cvtColor(frame, rgba, cv::COLOR_BGR2RGBA);
    CameraFrame camera;
    // The pixels are copied, since the matrix ends with this function. It was freshly allocated by
    // cvtColor and has no gaps between rows, so one range covers all 640 x 480 x 4 = 1,228,800
    // bytes.
    camera.image = Image{rgba.cols, rgba.rows, PixelFormat::Rgba8,
                         std::vector<std::uint8_t>(rgba.data, rgba.data + rgba.total() * rgba.elemSize())};
    camera.index = index;
    // Times follow a camera of 30 frames a second: index 15 is 0.5 seconds.
    camera.time = static_cast<double>(index) / 30.0;
    return camera;
}

// The name is derived from the uid but differs from it, so a test notices when the two are mixed
// up. The scale of 0.25 has an exact binary form, which lets the tests compare it as a float with
// EXPECT_EQ.
json Entry(const std::string& uid, const std::string& picture,
           const std::string& metadata = Base64(kCardJson)) {
    return {
        {"uid", uid}, {"name", uid + "-name"}, {"picture", picture}, {"metadata", metadata}, {"scale", 0.25}};
}

// A folder database in a temp dir, its pictures generated.
class DatabaseFolder {
  public:
    DatabaseFolder() : m_files(m_dir.str(), m_dir.str()) {}

    // The database is a subfolder on purpose: a test can put files beside it, under Root(), and
    // check that the database doesn't hand them out.
    std::string Folder() const { return m_dir / "db"; }
    std::string Root() const { return m_dir.str(); }
    LocalFileSystem& files() { return m_files; }

    // Takes raw text so that a test can also write an index that isn't JSON. ASSERT_TRUE needs a
    // void function and leaves just this helper: after a failed write the test is marked as failed
    // but runs on.
    void WriteIndexText(const std::string& text) {
        ASSERT_TRUE(m_files.WriteText(Folder() + "/targets.json", text));
    }
    void WriteIndex(const json& entries) { WriteIndexText(entries.dump()); }
    void WriteFile(const std::string& path, const Bytes& bytes) {
        ASSERT_TRUE(m_files.WriteBytes(path, bytes));
    }
    void WritePicture(const std::string& relative, const cv::Mat& picture) {
        WriteFile(Folder() + "/" + relative, Png(picture));
    }

  private:
    // The order of the members matters: the folder must exist before m_files is built from its
    // path, and it is removed after m_files is gone.
    TempDir m_dir;
    LocalFileSystem m_files;
};

// Returns once the state leaves Loading, whether the load succeeded or failed, so the caller still
// has to check which. It doesn't sleep between pumps and suits folder loads; a load over HTTP
// needs real time and has its own loop. A load that never ends fails the assertion after kMaxPumps
// rounds instead of looping forever.
void PumpUntilLoadEnds(TargetDatabase& database) {
    for (int i = 0; i < kMaxPumps && database.State() == TargetDatabaseState::Loading; ++i) {
        database.Pump();
    }
    ASSERT_NE(database.State(), TargetDatabaseState::Loading);
}

// Keeps the order of the list, so comparing the result with expected uids checks their order as
// well.
std::vector<std::string> Uids(const std::vector<TargetDatabaseEntry>& entries) {
    std::vector<std::string> uids;
    for (const auto& entry : entries) {
        uids.push_back(entry.uid);
    }
    return uids;
}

std::vector<std::string> Uids(const std::vector<ImageTarget>& targets) {
    std::vector<std::string> uids;
    for (const auto& target : targets) {
        uids.push_back(target.uid);
    }
    return uids;
}

// ---- the database ----

TEST(TargetDatabase, RefusedEntriesAreSkippedWithOneErrorEachAndNothingOutsideIsRead) {
    // Each entry is wrong in one way, and `error` is a part of the message expected for it. The
    // entries go into the index in this order, and the errors are compared by position.
    struct Case {
        json entry;
        const char* error;
    };
    const std::vector<Case> cases = {
        {Entry("up", "../outside.png"), R"(picture "../outside.png": empty, "." and ".." segments)"},
        {Entry("deep", "sub/../../outside.png"), R"(picture "sub/../../outside.png": empty, ".")"},
        {Entry("dot", "./card.png"), R"(picture "./card.png": empty, ".")"},
        {Entry("double", "sub//card.png"), R"(picture "sub//card.png": empty, ".")"},
        {Entry("absolute", "/tmp/outside.png"), "an absolute path is not allowed"},
        {Entry("url", "http://127.0.0.1/card.png"), "a ':' (a URL scheme or a drive) is not allowed"},
        {Entry("drive", "C:/card.png"), "a ':'"},
        {Entry("backslash", "sub\\..\\..\\outside.png"), "backslashes and control characters"},
        {Entry("empty-path", ""), "the path is empty"},
        {json{{"picture", "card.png"}}, "\"uid\" is missing"},
        {Entry("", "card.png"), "\"uid\" is empty"},
        {json{{"uid", 7}, {"picture", "card.png"}}, "\"uid\" is not a text"},
        {Entry("card", "card.png"), "uid \"card\" is listed already"},
        {Entry("new\nline", "card.png"), "\"uid\" contains a control character"},
        {json{{"uid", "meta"}, {"picture", "card.png"}, {"metadata", 5}}, "\"metadata\" is not a text"},
        {json{{"uid", "flat"}, {"picture", "card.png"}, {"scale", 0}}, "\"scale\" is not a positive number"},
        {json{{"uid", "huge"}, {"picture", "card.png"}, {"scale", 1e300}},
         "\"scale\" is not a positive number"},
        {json{{"uid", "word"}, {"picture", "card.png"}, {"scale", "big"}}, "\"scale\" is not a number"},
        {json(42), "not a JSON object"},
    };
    DatabaseFolder folder;
    folder.WritePicture("card.png", ShapesPicture(1));
    // This is a real picture in the place some of the refused paths point to. Were such a path
    // followed, the picture would load and turn up beside the good one instead of failing as
    // missing.
    folder.WriteFile(folder.Root() + "/outside.png", Png(ShapesPicture(2)));
    // The good entry comes first: the later entry with the same uid is then the duplicate that
    // gets refused, and the good one stays.
    json index = json::array({Entry("card", "card.png")});
    for (const Case& c : cases) {
        index.push_back(c.entry);
    }
    // This entry is well formed and stays in the list; it fails later, when its picture is read.
    // That is why its error comes after those of the index.
    index.push_back(Entry("missing", "sub/missing.png"));
    folder.WriteIndex(index);

    auto database = TargetDatabase::FromFolder(folder.files(), folder.Folder());
    PumpUntilLoadEnds(*database);

    // Refused entries and a missing picture don't fail the load as a whole; they show up as
    // errors.
    EXPECT_EQ(database->State(), TargetDatabaseState::Loaded);
    EXPECT_EQ(Uids(database->Entries()), (std::vector<std::string>{"card", "missing"}));
    const std::vector<std::string> errors = database->TakeErrors();
    // One error for each of the 19 refused entries and one for the missing picture make 20.
    ASSERT_EQ(errors.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Messages count entries from 1, and entry 1 is the good one, so cases[0] is reported as
        // entry 2.
        EXPECT_THAT(errors[i], HasSubstr("targets.json entry " + std::to_string(i + 2) + ": "));
        EXPECT_THAT(errors[i], HasSubstr(cases[i].error));
    }
    EXPECT_THAT(errors.back(), HasSubstr("picture sub/missing.png of target missing:"));
    // Room for ten pictures is offered and one comes back, as the missing one yields an error
    // instead.
    std::vector<TargetDatabasePicture> pictures = database->TakePictures(10);
    ASSERT_EQ(pictures.size(), 1U);
    EXPECT_EQ(pictures[0].entry.uid, "card");
    EXPECT_EQ(pictures[0].entry.name, "card-name");
    EXPECT_EQ(pictures[0].entry.metadata, Base64(kCardJson));
    EXPECT_EQ(pictures[0].entry.scale, 0.25F);
    // The database hands out the encoded file bytes unchanged; decoding is left to its user.
    EXPECT_EQ(pictures[0].bytes, Png(ShapesPicture(1)));
}

TEST(TargetDatabase, ABadIndexFailsTheLoadAndListsNothing) {
    struct Case {
        const char* name;
        std::string index;  // not written when empty
        TargetDatabaseLimits limits;
        const char* failure;
    };
    // Each limit is set just where its case needs it; the other cases run with the default limits.
    TargetDatabaseLimits twoEntries;
    twoEntries.maxEntries = 2;
    TargetDatabaseLimits smallIndex;
    // The Base64 metadata of a single entry is already longer than 64 characters, so the three
    // entries exceed this by far.
    smallIndex.maxIndexBytes = 64;
    const std::string threeEntries =
        json::array({Entry("a", "a.png"), Entry("b", "b.png"), Entry("c", "c.png")}).dump();
    const std::vector<Case> cases = {
        {"missing", "", {}, "targets.json could not be read"},
        {"not JSON", "[{\"uid\": ", {}, "targets.json is not JSON"},
        {"an object", Entry("a", "a.png").dump(), {}, "targets.json is not a JSON array"},
        {"too many entries", threeEntries, twoEntries, "targets.json lists 3 entries, more than 2"},
        {"too large", threeEntries, smallIndex, "targets.json could not be read: larger than 64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseFolder folder;
        if (!c.index.empty()) {
            folder.WriteIndexText(c.index);
        }
        auto database = TargetDatabase::FromFolder(folder.files(), folder.Folder(), c.limits);
        PumpUntilLoadEnds(*database);
        // A bad index is treated differently from a bad entry: the state becomes Failed, a text
        // gives the reason, and neither entries nor pictures are available.
        EXPECT_EQ(database->State(), TargetDatabaseState::Failed);
        EXPECT_THAT(database->FailureText(), HasSubstr(c.failure));
        EXPECT_TRUE(database->Entries().empty());
        EXPECT_TRUE(database->TakePictures(10).empty());
    }
}

TEST(TargetDatabase, OnlyFoldersAndHttpUrlsAreOpened) {
    // No database is pumped in this test, so it judges the text of the location alone. The folders
    // and hosts named need not exist.
    CurlDownloadService downloads;
    LocalFileSystem files("/nonexistent", "/nonexistent");
    // Refused are other schemes, an http URL without a host, and a URL with a query.
    for (const char* refused : {"file:///srv/db", "ftp://host/db", "http://", "https://host/db?key=1"}) {
        EXPECT_FALSE(TargetDatabase::Open(refused, files, downloads)) << refused;
    }
    // The scheme is accepted in upper case too, and Location() gives the text back as it was
    // passed, including a closing slash.
    for (const char* opened : {"/srv/db", "relative/db", "http://host/db", "HTTPS://host/db/"}) {
        auto database = TargetDatabase::Open(opened, files, downloads);
        ASSERT_TRUE(database) << opened;
        EXPECT_EQ(database.value()->Location(), opened);
    }
}

// ---- recognition ----

class CloudRecognitionBackendTest : public ::testing::Test {
  protected:
    // The recognition works on the fixture's own tracker, not on a copy, so it must not outlive
    // the fixture. The tests keep it in a local variable, which ends before the members below.
    std::unique_ptr<OpenCvCloudRecognition> Recognition(std::unique_ptr<TargetDatabase> database) {
        return std::make_unique<OpenCvCloudRecognition>(tracker, engine, std::move(database));
    }

    DatabaseFolder folder;
    cv::Mat card = ShapesPicture(11);
    cv::Mat flyer = ShapesPicture(12);
    OpenCvImageTrackingEngine engine;
    OpenCvImageTracker tracker{InlineTracking()};
};

// TargetCount() counts the targets still waiting to be recognised. It starts at 2, because the
// undecodable picture is dropped, falls to 1 once the card is handed over and to 0 after the
// flyer.
TEST_F(CloudRecognitionBackendTest, AFrameShowingADatabasePictureHandsItsTargetOverOnce) {
    folder.WritePicture("pictures/card.png", card);
    folder.WritePicture("pictures/flyer.png", flyer);
    folder.WriteFile(folder.Folder() + "/pictures/broken.png", {'n', 'o', 't', ' ', 'p', 'n', 'g'});
    folder.WriteIndex(
        json::array({Entry("card-uid", "pictures/card.png"), Entry("broken-uid", "pictures/broken.png"),
                     Entry("flyer-uid", "pictures/flyer.png")}));
    auto recognition = Recognition(TargetDatabase::FromFolder(folder.files(), folder.Folder()));
    for (int i = 0; i < kMaxPumps && !recognition->Ready(); ++i) {
        recognition->Pump();
    }
    ASSERT_TRUE(recognition->Ready());
    EXPECT_EQ(recognition->TargetCount(), 2U);
    const std::vector<std::string> errors = recognition->TakeErrors();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_THAT(errors[0], HasSubstr("target broken-uid: picture pictures/broken.png could not be decoded"));
    EXPECT_EQ(&recognition->Tracker(), &tracker);

    std::int64_t index = 0;
    // The ground alone comes first, to show that a frame without a picture yields nothing.
    recognition->SetFrame(Frame(nullptr, index++));
    EXPECT_TRUE(recognition->TakeRecognised().empty());

    recognition->SetFrame(Frame(&card, index++));
    std::vector<ImageTarget> recognised = recognition->TakeRecognised();
    ASSERT_EQ(Uids(recognised), (std::vector<std::string>{"card-uid"}));
    const ImageTarget& target = recognised[0];
    EXPECT_EQ(target.name, "card-uid-name");
    EXPECT_EQ(target.metadata, Base64(kCardJson));
    EXPECT_EQ(target.scale, 0.25F);
    ASSERT_FALSE(target.images.empty());
    // The image handed over is a preview: its width is limited to kPreviewSide, and a smaller
    // picture keeps its own width.
    EXPECT_EQ(target.images[0]->width, std::min(card.cols, kPreviewSide));
    EXPECT_EQ(recognition->TargetCount(), 1U);

    // The card stays in view, yet its target must not come again.
    for (int i = 0; i < 5; ++i) {
        recognition->SetFrame(Frame(&card, index++));
        EXPECT_TRUE(recognition->TakeRecognised().empty());
    }
    // Recognising the card must leave the other target untouched, so the flyer is still found
    // several frames later.
    recognition->SetFrame(Frame(&flyer, index++));
    EXPECT_EQ(Uids(recognition->TakeRecognised()), (std::vector<std::string>{"flyer-uid"}));
    EXPECT_EQ(recognition->TargetCount(), 0U);
    EXPECT_TRUE(recognition->TakeErrors().empty());
}

TEST_F(CloudRecognitionBackendTest, ADatabaseBehindAnHttpBaseUrlLoadsAndNeverReachesOutsideIt) {
    folder.WritePicture("card.png", card);
    // A literal "%2e%2e" is a name like any other; it must not reach the server as "..".
    folder.WriteIndex(json::array({Entry("card-uid", "card.png"), Entry("encoded-up", "%2e%2e/secret.png"),
                                   Entry("elsewhere", "http://127.0.0.1/secret.png")}));
    LocalHttpServer server;
    server.ServeDirectory("/db", folder.Folder());
    // The picture lies on the same server, one level above the database. A request that climbed
    // out of /db would be answered and counted, so the count of zero below means something.
    server.ServeBody("/secret.png", std::string(16, 's'), "image/png");
    CurlDownloadService downloads;
    auto database = TargetDatabase::FromUrl(downloads, server.Url("/db/"));
    ASSERT_TRUE(database) << database.error();
    auto recognition = Recognition(std::move(database).value());

    // The transfer and the database move in separate steps, so each round pumps both: first the
    // downloads, then the recognition that uses what has arrived. The short sleep leaves time to
    // the server. When the deadline passes, the loop ends and the Ready() check after it fails.
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (!recognition->Ready() && std::chrono::steady_clock::now() < giveUp) {
        downloads.Pump();
        recognition->Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(recognition->Ready());
    EXPECT_EQ(recognition->Database().State(), TargetDatabaseState::Loaded);
    EXPECT_EQ(recognition->TargetCount(), 1U);
    EXPECT_EQ(server.RequestCount("/secret.png"), 0);
    const std::vector<std::string> errors = recognition->TakeErrors();
    // The order is fixed: the URL entry is refused while the index is read, and the encoded name
    // fails later, when its download does.
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_THAT(errors[0], HasSubstr("entry 3: picture \"http://127.0.0.1/secret.png\""));
    // The percent sign is itself encoded as %25, so "%2e%2e" travels as "%252e%252e" and the
    // server decodes it back to the literal name, not to "..".
    EXPECT_THAT(errors[1], HasSubstr("picture %2e%2e/secret.png of target encoded-up: " +
                                     server.Url("/db/%252e%252e/secret.png")));

    recognition->SetFrame(Frame(&card));
    EXPECT_EQ(Uids(recognition->TakeRecognised()), (std::vector<std::string>{"card-uid"}));
}

// ---- end to end: the scene on the real tracker ----

// The scene of the app's managers: cloud recognition first, then dispatch and the tracker component, on
// a platform whose tracking is the OpenCV engine and tracker and whose cloud recognition reads a folder.
// A marker of the catalog is loaded into the same tracker, as generated targets are.
class CloudRecognitionSceneTest : public ::testing::Test {
  protected:
    // The tracker and the recognition are wired while they are still local, then moved into the
    // platform. Moving a unique_ptr leaves the object where it is, so the references inside the
    // recognition and the raw pointers kept here stay valid for as long as the engine holds the
    // platform.
    CloudRecognitionSceneTest() : sim(MakeSimPlatform(dir.str())) {
        Platform& platform = sim.platform;
        // The sim recognition refers to the sim tracker: it goes first.
        platform.cloudRecognition.reset();
        platform.downloads = std::make_unique<CurlDownloadService>();
        auto opencvEngine = std::make_unique<OpenCvImageTrackingEngine>();
        auto opencvTracker = std::make_unique<OpenCvImageTracker>(InlineTracking());
        tracker = opencvTracker.get();
        // The database folder is still empty here. A test must write the index and the pictures
        // before its first Step.
        auto opencvRecognition = std::make_unique<OpenCvCloudRecognition>(
            *opencvTracker, *opencvEngine, TargetDatabase::FromFolder(*platform.files, dir / "db"));
        recognition = opencvRecognition.get();
        platform.tracking = std::move(opencvEngine);
        platform.tracker = std::move(opencvTracker);
        platform.cloudRecognition = std::move(opencvRecognition);
        // The platform moves into the engine, so from here on its services are reached through
        // engine->platform() and no longer through `sim`.
        engine = std::make_unique<Engine>(std::move(platform));
        engine->log().AddSink(logged);
    }
    // The components point to the tracker that the engine's platform holds, so the scene is taken
    // down while the engine and the tracker still exist.
    void TearDown() override { engine->UnloadScene(); }

    void BuildScene(const std::string& markerPath) {
        Engine::SceneBuildScope build(*engine);
        engine->CreateObject("CloudRecognition").AddComponent<CloudRecognitionBehaviour>();
        dispatch = &engine->CreateObject("parseData").AddComponent<parseData>();
        engine->CreateObject("ImageTracker").AddComponent<ImageTrackerBehaviour>().tracker = tracker;
        content = &engine->CreateObject("ARContent");
        dispatch->ARContent = &content->transform();
        marker = &engine->CreateObject("poster").AddComponent<ImageTargetController>();
        // The poster lies in the temporary folder itself, outside the database, and is therefore
        // given by its full path.
        marker->Type = TargetPathKind::Absolute;
        marker->TargetName = "poster.png";
        marker->TargetPath = markerPath;
        marker->ImageTracker = tracker;
    }

    // One app frame: the camera frame to both trackers, then the engine's frame.
    void Step(const CameraFrame& frame) {
        // Both get the frame before the tick, so the scene works on results of this same frame.
        // The tick of 1/30 second matches the frame rate used by Frame().
        tracker->SetFrame(frame);
        recognition->SetFrame(frame);
        engine->Tick(1.0 / 30);
    }

    TempDir dir;
    SimPlatform sim;
    OpenCvImageTracker* tracker = nullptr;
    OpenCvCloudRecognition* recognition = nullptr;
    // Declared after `dir` and `sim`, so it is destroyed before them, while the folder its file
    // system refers to still exists.
    std::unique_ptr<Engine> engine;
    std::shared_ptr<MemoryLogSink> logged = std::make_shared<MemoryLogSink>();
    parseData* dispatch = nullptr;
    SceneObject* content = nullptr;
    ImageTargetController* marker = nullptr;
};

TEST_F(CloudRecognitionSceneTest, ARecognisedPictureBecomesAnObjectNamedAfterItsUidAndDispatchesItsMetadata) {
    const cv::Mat card = ShapesPicture(21);
    FileSystem& files = *engine->platform().files;
    ASSERT_TRUE(files.WriteBytes(dir / "db/card.png", Png(card)));
    ASSERT_TRUE(
        files.WriteText(dir / "db/targets.json", json::array({Entry("card-uid", "card.png")}).dump()));
    ASSERT_TRUE(files.WriteBytes(dir / "poster.png", Png(ShapesPicture(22))));
    BuildScene(dir / "poster.png");

    const CameraFrame frame = Frame(&card);
    // Loading, recognition and dispatch take several frames, so the loop waits for the last
    // effect, the parsed link. It gives up after 30 steps, one second of scene time, and leaves
    // the failure to the checks below.
    for (int i = 0; i < 30 && dispatch->dataList.link.empty(); ++i) {
        Step(frame);
    }

    SceneObject* object = engine->Find("card-uid");
    ASSERT_NE(object, nullptr);
    const auto* controller = object->GetComponent<ImageTargetController>();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->targetType, TargetType::Cloud);
    // The scale of the database entry arrives as the size of the target.
    EXPECT_EQ(controller->TargetSize, 0.25F);
    EXPECT_TRUE(controller->Tracked());
    EXPECT_TRUE(logged->Contains("<color=red>TRACKER RECOGNIZED:</color>card-uid"));
    EXPECT_TRUE(logged->Contains(std::string("METADATA DECODED: ") + kCardJson));
    EXPECT_EQ(dispatch->dataList.link, "https://example.org/card");
    EXPECT_EQ(dispatch->dataList.image.url, "https://cdn.example/card.png");
    // The dispatch has moved the content under the recognised object, so that it follows the
    // picture.
    EXPECT_EQ(content->parent(), object);
    EXPECT_TRUE(recognition->TakeErrors().empty());

    // Further frames with the same picture must not create a second object. The two controllers
    // counted below are the poster and the card.
    for (int i = 0; i < 3; ++i) {
        Step(frame);
    }
    EXPECT_EQ(engine->FindObjectsOfType<ImageTargetController>().size(), 2U);
    EXPECT_EQ(logged->CountContaining("TRACKER RECOGNIZED:</color>card-uid"), 1);
    // The marker and the cloud target live side by side in one tracker: their runtime ids differ.
    ASSERT_NE(marker->Target(), nullptr);
    EXPECT_TRUE(tracker->IsRegistered(*marker));
    EXPECT_TRUE(tracker->IsRegistered(*controller));
    EXPECT_NE(marker->Target()->runtimeId, controller->Target()->runtimeId);
    EXPECT_EQ(tracker->LoadedTargetCount(), 2U);
}

}  // namespace
}  // namespace sheetlens
