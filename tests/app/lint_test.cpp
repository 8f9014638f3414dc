// The catalog checker on small catalogs whose links a local server answers: each fixture breaks one
// thing and gives exactly its finding; the clean catalog gives none.

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "lint/catalog_lint.h"
#include "lint/lint_html_report.h"
#include "lint/lint_report.h"
#include "platform/desktop/device/steady_clock.h"
#include "platform/desktop/downloads/curl_download_service.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "sample_server.h"
#include "support/asset_package_builder.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

using Row = std::map<std::string, std::string>;

// Makes one CSV cell: the text in quotes, with inner quotes doubled, so a"b becomes "a""b".
// Quoting all cells keeps commas such as the one in "image, link" from splitting a cell in two.
std::string Quote(const std::string& cell) {
    std::string quoted = "\"";
    for (const char c : cell) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// The column names of a row type, in the order ForEachFieldOf visits its fields. Taking the header
// from the type means the test tables follow it when a field is added.
template <class R>
std::vector<std::string> FieldNames() {
    std::vector<std::string> names;
    ForEachFieldOf<R>([&names](const auto& field) { names.emplace_back(field.name); });
    return names;
}

// The header decides which columns are written and in what order. A column the row lacks becomes
// an empty cell, and a row's key that is not in the header is dropped without notice: header A, B
// with a row {B: x, C: y} gives "A","B" and then "","x".
std::string Csv(const std::vector<std::string>& header, const std::vector<Row>& rows) {
    std::string csv;
    for (std::size_t i = 0; i < header.size(); ++i) {
        csv += (i == 0 ? "" : ",") + Quote(header[i]);
    }
    csv += "\n";
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < header.size(); ++i) {
            const auto cell = row.find(header[i]);
            csv += (i == 0 ? "" : ",") + Quote(cell == row.end() ? "" : cell->second);
        }
        csv += "\n";
    }
    return csv;
}

// Where a finding is, without its wording.
struct Place {
    LintTable table;
    // The row as the sheet numbers it: the header is row 1, so the first data row, index 0 in a
    // test's vector, is row 2.
    int row;
    std::string column;
    LintSeverity severity;
    // Lets whole vectors of places be compared, which makes the order of the findings count as
    // well.
    bool operator==(const Place&) const = default;
};

// GoogleTest prints places with this when a comparison fails; without it the message would show
// their raw bytes.
std::ostream& operator<<(std::ostream& out, const Place& place) {
    return out << TableName(place.table) << " row " << place.row << " " << place.column << " "
               << SeverityName(place.severity);
}

// One-letter names keep the expected places below short enough to read as a table.
constexpr LintSeverity E = LintSeverity::Error;
constexpr LintSeverity W = LintSeverity::Warning;
constexpr LintTable M = LintTable::Markers;
constexpr LintTable C = LintTable::Categories;

// A catalog held as maps of cells, linted against a local server. A test takes the clean rows,
// changes them, turns them into text with Csv and passes that to Lint, which runs the checker with
// this fixture's downloads, codec and clock. GoogleTest builds a new object for each TEST_F, so
// the served paths and the request counts start afresh. The members are public because the lambdas
// in the table of broken catalogs reach them through a LintTest reference.
class LintTest : public ::testing::Test {
  public:
    void SetUp() override {
        const char* samples = std::getenv("SHEETLENS_SAMPLES");
        // A fatal failure in SetUp keeps the test body from running, so the tests can take
        // m_samples as set.
        ASSERT_NE(samples, nullptr);
        m_samples = samples;
        server.ServeDirectory("/content", m_samples / "content");
    }

    // The rows hold absolute links to this server, so they are built while a test runs and cannot
    // be constants.
    std::string Url(const std::string& path) const { return server.Url(path); }
    std::string SampleFile(const std::string& path) const {
        return testing::ReadFileText(m_samples / "content" / path);
    }
    // Returns a value, so it cannot use the ASSERT macros, which need a void function. A picture
    // that does not decode is recorded as a failure and comes back empty.
    Image SamplePicture(const std::string& path) const {
        const std::string bytes = SampleFile(path);
        auto picture =
            codec.Decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(picture.ok());
        return picture ? std::move(picture).value() : Image{};
    }
    // A small textured model.
    testing::Bytes ModelGlb() const {
        Image texture;
        texture.width = texture.height = 4;
        // Width times height times four channel bytes, 64 in all, each set to 180.
        texture.pixels.assign(4 * 4 * 4, 180);
        const std::string png = Png(texture);
        return testing::GridGlb({8, "Root", testing::Bytes(png.begin(), png.end())});
    }
    // The first marker shows the package served at "/android/robot" as well.
    void ServePackage(std::vector<Row>& markers,
                      const std::vector<std::pair<std::string, testing::Bytes>>& entries) {
        // The link's last part, "robot", is also the asset name looked for in the archive, so a
        // package that should pass needs robot.glb at its top level. Calling this again replaces
        // what the path serves.
        const testing::Bytes archive = testing::ZipArchive(entries);
        server.ServeBody("/android/robot", std::string(archive.begin(), archive.end()));
        markers[0]["AssetBundleURL"] = Url("/android/robot");
        // The clean rows carry no asset scale, so the three are set together with the link.
        markers[0]["AssetScaleX"] = markers[0]["AssetScaleY"] = markers[0]["AssetScaleZ"] = "1";
    }
    // Encodes a picture made in a test so that it can be served or put into a model. Failure is
    // recorded and gives an empty string.
    std::string Png(const Image& picture) const {
        auto png = codec.EncodePng(picture);
        EXPECT_TRUE(png.ok());
        return png ? std::string(png->begin(), png->end()) : std::string();
    }

    // Two markers of one category, with a picture and its web link, a video and an audio track.
    std::vector<Row> CleanMarkers() const {
        // These rows must lint without a finding, since the broken catalogs start from them and
        // expect nothing beyond their own finding. A change here has to keep the "clean" entry
        // empty. Index 0 is sheet row 2 and index 1 is sheet row 3.
        return {
            {{"Number", "1"},
             {"ImageTargetName", "Astronaut"},
             {"ImageTargetURL", Url("/content/markers/astronaut.jpg")},
             {"ContentType", "image, link"},
             {"ImageURL", Url("/content/pictures/earth.png")},
             {"Link", "https://example.com/earth"},
             {"ImageScale", "0.8"},
             {"ImageOrientation", "90"},
             {"ImageType", "flat"},
             {"ImageMaterial", "ImageTransparent"},
             {"Version", "1"},
             {"CategoryID", "1"}},
            {{"Number", "2"},
             {"ImageTargetName", "Coral reef"},
             {"ImageTargetURL", Url("/content/markers/coral.jpg")},
             {"ContentType", "video, audio"},
             {"VideoURL", Url("/content/video/reef.mp4")},
             {"VideoScale", "0.6"},
             {"VideoType", "cylinder"},
             {"VideoCylinderRadius", "0.5"},
             {"VideoMaterial", "VideoAlpha"},
             {"AudioURL", Url("/content/audio/whale_song.mp3")},
             {"AudioVolume", "80"},
             {"ImageScale", "1"},
             {"Version", "1"},
             {"CategoryID", "1"}},
        };
    }
    std::vector<Row> CleanCategories() const {
        // The one category both clean markers refer to by CategoryID "1".
        return {{{"ID", "1"},
                 {"Category", "Space"},
                 {"ImageURL", Url("/content/categories/space.png")},
                 {"URL", "https://example.com/space"}}};
    }

    // Lints the texts with the real downloader and codec. Other services keep their defaults; a
    // test that needs one, such as its own model renderer, fills LinkCheckServices itself. The
    // pointers refer to members of this object, which outlives the call.
    LintOutcome Lint(const LintRequest& request) {
        LinkCheckServices services;
        services.downloads = &downloads;
        services.codec = &codec;
        services.clock = &clock;
        return LintCatalogTexts(request, services);
    }

    testing::LocalHttpServer server;
    PngJpegPictureCodec codec;
    CurlDownloadService downloads;
    SteadyClock clock;
    fs::path m_samples;
};

// One broken catalog: a name for the failure trace, the change to make, and the complete list of
// findings it must lead to.
struct Fixture {
    const char* name;
    // Changes the clean catalog, the server or the request.
    std::function<void(LintTest&, std::vector<Row>& markers, std::vector<Row>& categories, LintRequest&)>
        apply;
    // Complete and in order: an additional finding fails the test just as a missing one does.
    std::vector<Place> expected;
    // Where telling two causes apart matters: a piece of the one finding's reason.
    const char* reasonPart = nullptr;
};

TEST_F(LintTest, EachBrokenThingGivesExactlyItsFinding) {
    testing::TempDir data;
    // The directory of video files the container and size entries read. The lambdas that need it
    // capture a copy.
    const std::string fixtures = SHEETLENS_FIXTURES;
    const Fixture fixtures_[] = {
        {"clean", [](auto&, auto&, auto&, auto&) {}, {}},
        {"rejected table",
         [](auto&, auto& m, auto&, auto&) { m[1]["ImageLookAt"] = "yes"; },
         {{M, 3, "ImageLookAt", E}}},
        {"unknown header",
         [](auto&, auto& m, auto&, auto&) { m[0]["Notes"] = "for print"; },
         {{M, 1, "Notes", W}}},
        {"duplicate Number",
         [](auto&, auto& m, auto&, auto&) { m[1]["Number"] = "1"; },
         {{M, 3, "Number", W}}},
        {"missing category",
         [](auto&, auto& m, auto&, auto&) { m[1]["CategoryID"] = "9"; },
         {{M, 3, "CategoryID", E}}},
        {"category without markers",
         [](LintTest& t, auto&, auto& c, auto&) {
             // Appended after the one clean category, so it lands on sheet row 3. No marker has
             // CategoryID "2".
             c.push_back(
                 {{"ID", "2"}, {"Category", "Ocean"}, {"ImageURL", t.Url("/content/categories/ocean.png")}});
         },
         {{C, 3, "ID", W}}},
        {"content type without its link",
         [](auto&, auto& m, auto&, auto&) { m[0]["ContentType"] = "image, audio"; },
         {{M, 2, "AudioURL", E}}},
        {"unknown content type",
         [](auto&, auto& m, auto&, auto&) { m[0]["ContentType"] = "image, hologram"; },
         {{M, 2, "ContentType", W}}},
        {"unknown picture type",
         [](auto&, auto& m, auto&, auto&) { m[0]["ImageType"] = "cylinder "; },
         {{M, 2, "ImageType", W}}},
        {"zero scale",
         [](auto&, auto& m, auto&, auto&) { m[0]["ImageScale"] = "0"; },
         {{M, 2, "ImageScale", W}}},
        {"number read as 0",
         [](auto&, auto& m, auto&, auto&) { m[0]["ImageOrientation"] = "90.5"; },
         {{M, 2, "ImageOrientation", W}}},
        {"link not http",
         [](auto&, auto& m, auto&, auto&) { m[0]["ImageURL"] = "file:///etc/passwd"; },
         {{M, 2, "ImageURL", E}}},
        {"two links, one cache name",
         [](LintTest& t, auto& m, auto&, auto&) {
             // Both links end in earth.png but serve different pictures. The later row gets the
             // finding, because the first use of the name is the one that stands.
             t.server.ServeBody("/elsewhere/earth.png", t.SampleFile("pictures/whale_tail.png"), "image/png");
             m[1]["ImageURL"] = t.Url("/elsewhere/earth.png");
         },
         {{M, 3, "ImageURL", E}}},
        {"name the viewer does not store",
         [](LintTest& t, auto& m, auto&, auto&) {
             // The bytes are a good PNG that decodes, so the ending .jpeg in the link is the only
             // thing left to warn about.
             t.server.ServeBody("/pictures/earth.jpeg", t.SampleFile("pictures/earth.png"), "image/png");
             m[0]["ImageURL"] = t.Url("/pictures/earth.jpeg");
         },
         {{M, 2, "ImageURL", W}}},
        {"same target name",
         [](LintTest& t, auto& m, auto&, auto&) {
             // astronaut.png and astronaut.jpg differ as file names but give the same target name.
             // The picture served is the coral one, so the two markers do not also count as
             // look-alikes.
             t.server.ServeBody("/other/astronaut.png", t.SampleFile("markers/coral.jpg"), "image/jpeg");
             m[1]["ImageTargetURL"] = t.Url("/other/astronaut.png");
         },
         {{M, 3, "ImageTargetURL", E}}},
        {"link answers 404",
         [](LintTest& t, auto& m, auto&, auto&) { m[1]["AudioURL"] = t.Url("/content/audio/gone.mp3"); },
         {{M, 3, "AudioURL", E}}},
        {"link that never finishes",
         [](LintTest& t, auto& m, auto&, LintRequest& r) {
             // The server takes the request and does not finish it. The short timeout of half a
             // second keeps the test from waiting out the default one.
             t.server.ServeStall("/stall/song.mp3");
             m[1]["AudioURL"] = t.Url("/stall/song.mp3");
             r.links.timeoutSeconds = 0.5;
         },
         {{M, 3, "AudioURL", E}}},
        {"picture that does not decode",
         [](LintTest& t, auto& m, auto&, auto&) {
             // Status 200 with a web page as the body: the link answers, so only decoding the
             // bytes can show that there is no picture.
             t.server.ServeStatus("/portal/earth.png", 200, "<html>sign in first</html>");
             m[0]["ImageURL"] = t.Url("/portal/earth.png");
         },
         {{M, 2, "ImageURL", E}}},
        {"absurd picture size",
         [](LintTest& t, auto& m, auto&, auto&) {
             // Very wide but 8 pixels high, which keeps the data at 5000 * 8 * 4 = 160,000 bytes.
             // The picture still decodes, hence a warning and not an error.
             Image wide;
             wide.width = 5000;
             wide.height = 8;
             wide.pixels.assign(5000 * 8 * 4, 200);
             t.server.ServeBody("/big/banner.png", t.Png(wide), "image/png");
             m[0]["ImageURL"] = t.Url("/big/banner.png");
         },
         {{M, 2, "ImageURL", W}}},
        {"video that does not open",
         [](LintTest& t, auto& m, auto&, auto&) {
             // The first 4000 bytes of an audio file under a video's name.
             t.server.ServeBody("/broken/reef.mp4", t.SampleFile("audio/whale_song.mp3").substr(0, 4000));
             m[1]["VideoURL"] = t.Url("/broken/reef.mp4");
         },
         {{M, 3, "VideoURL", E}}},
        {"video-hosting link without a resolver",
         [](auto&, auto& m, auto&, auto&) { m[1]["VideoURL"] = "https://youtu.be/dQw4w9WgXcQ"; },
         {{M, 3, "VideoURL", E}}},
        // The viewer takes X.glb, or X.gltf with its files, from the archive's top level only.
        {"package without the asset its link names",
         [](LintTest& t, auto& m, auto&, auto&) {
             // The archive and the model in it are good, but the link ends in "robot" and the
             // archive holds only "ship".
             t.ServePackage(m, {{"ship.glb", t.ModelGlb()}});
         },
         {{M, 2, "AssetBundleURL", E}},
         "no asset named \"robot\""},
        {"package asset in a folder",
         [](LintTest& t, auto& m, auto&, auto&) {
             // The file name fits this time; only the folder in front of it makes the lookup fail,
             // with the same reason as a missing asset.
             t.ServePackage(m, {{"models/robot.glb", t.ModelGlb()}});
         },
         {{M, 2, "AssetBundleURL", E}},
         "no asset named \"robot\""},
        {"package with a broken asset",
         [](LintTest& t, auto& m, auto&, auto&) {
             // The asset the link names is good. The other one is just the four letters a binary
             // glTF starts with, and it is enough to have the whole package refused.
             t.ServePackage(m, {{"robot.glb", t.ModelGlb()}, {"spare.glb", testing::TextBytes("glTF")}});
         },
         {{M, 2, "AssetBundleURL", E}},
         "refused by the viewer"},
        {"package with a climbing entry name",
         [](LintTest& t, auto& m, auto&, auto&) {
             // The good robot.glb is there as well, so the refusal can come only from the entry
             // whose name climbs out of the archive with "..".
             t.ServePackage(m, {{"robot.glb", t.ModelGlb()}, {"../robot.glb", t.ModelGlb()}});
         },
         {{M, 2, "AssetBundleURL", E}},
         "refused by the viewer"},
        {"package nested 300,000 deep",
         [](LintTest& t, auto& m, auto&, auto&) {
             // Again the named asset is good, and the deeply nested one beside it gets the package
             // refused. 300,000 levels are far past the 64 that the reason names.
             t.ServePackage(m, {{"robot.glb", t.ModelGlb()},
                                {"spare.gltf", testing::TextBytes(testing::NestedExtrasGltf(300000))}});
         },
         {{M, 2, "AssetBundleURL", E}},
         "deeper than 64 levels"},
        // About 16 MiB of positions, drawn by 100 primitives: the default cap stops the copies at the third.
        {"package whose primitives copy one buffer past the cap",
         [](LintTest& t, auto& m, auto&, auto&) {
             // 1,398,099 positions of three 4-byte floats take 16,777,188 bytes, 28 short of 16
             // MiB. The archive stays small next to what its 100 primitives would copy to.
             t.ServePackage(m, {{"robot.glb", testing::SharedBufferGlb(1398099, 100)}});
         },
         {{M, 2, "AssetBundleURL", E}},
         "its meshes copy to more than the 64 MiB of vertices and indices"},
        {"video in a container the player does not open",
         [fixtures](LintTest& t, auto& m, auto&, auto&) {
             // The link keeps the ending .mp4, so the finding rests on what the bytes are and not
             // on the name.
             t.server.ServeBody("/broken/reef.mp4",
                                testing::ReadFileText(fs::path(fixtures) / "video/transport_stream.ts"));
             m[1]["VideoURL"] = t.Url("/broken/reef.mp4");
         },
         {{M, 3, "VideoURL", E}}},
        {"video larger than the player shows",
         [fixtures](LintTest& t, auto& m, auto&, auto&) {
             // Reported at the same place as the entry before it, so the piece of the reason is
             // what tells "too large" from "does not open".
             t.server.ServeBody("/broken/reef.mp4",
                                testing::ReadFileText(fs::path(fixtures) / "video/absurd_size.mov"));
             m[1]["VideoURL"] = t.Url("/broken/reef.mp4");
         },
         {{M, 3, "VideoURL", E}},
         "larger than"},
        {"trackability under the threshold",  // astronaut 87, coral 89
         [](auto&, auto&, auto&, LintRequest& r) { r.markerPictures.minScore = 88; },
         {{M, 2, "ImageTargetURL", W}},
         "trackability 87 of 100 is under 88"},
        {"a marker and its slightly cropped copy",
         [](LintTest& t, auto& m, auto&, auto&) {
             const Image full = t.SamplePicture("markers/astronaut.jpg");
             Image cropped;
             // A sixteenth of the width comes off all four sides. A width of 640, for example,
             // gives a margin of 40 and leaves 560 columns.
             const int margin = full.width / 16;
             cropped.width = full.width - 2 * margin;
             cropped.height = full.height - 2 * margin;
             for (int y = margin; y < full.height - margin; ++y) {
                 // Start of the kept part of line y: y full lines plus the margin, times four
                 // bytes a pixel. The cast keeps the product from being computed in int.
                 const auto* row =
                     full.pixels.data() + (static_cast<std::size_t>(y) * full.width + margin) * 4;
                 cropped.pixels.insert(cropped.pixels.end(), row, row + cropped.width * 4);
             }
             t.server.ServeBody("/print/astronaut_cut.png", t.Png(cropped), "image/png");
             // The cropped copy takes the second marker's place, so the finding stands on sheet
             // row 3 and names row 2 as the one it is mistaken for.
             m[1]["ImageTargetURL"] = t.Url("/print/astronaut_cut.png");
         },
         {{M, 3, "ImageTargetURL", E}},
         "takes this marker for row 2's"},
        {"decimal comma read as a thousands separator",
         [](auto&, auto& m, auto&, auto&) { m[0]["ImageScale"] = "0,8"; },
         {{M, 2, "ImageScale", W}},
         "\"0,8\" reads as 8 here (the locale takes \",\" as a thousands separator), but as 0.8"},
        {"header spelled with a blank",
         [](auto&, auto& m, auto&, auto&) {
             // The cell is copied before the old key is erased. "Image URL" is no known field, so
             // the loop below adds it to the header, while the real ImageURL column is still
             // written, now empty for both rows.
             m[0]["Image URL"] = m[0]["ImageURL"];
             m[0].erase("ImageURL");
         },
         // The column stays empty: the picture and so its link button go missing.
         {{M, 1, "Image URL", E}, {M, 2, "ImageURL", E}, {M, 2, "Link", W}},
         "meant as the column ImageURL"},
        {"every refused cell on its sheet row",
         [](auto&, auto& m, auto&, auto&) {
             // Three cells that cannot be read, on two rows. All three must be reported, so
             // reading may not stop at the first. The piece of the reason is checked on the first
             // finding, row 2's.
             m[0]["AssetLookAt"] = "1";
             m[1]["ImageLookAt"] = "yes";
             m[1]["VideoScale"] = "big";
         },
         {{M, 2, "AssetLookAt", E}, {M, 3, "ImageLookAt", E}, {M, 3, "VideoScale", E}},
         "\"1\" is not true or false"},
        {"link on a row with only video and audio",
         [](auto&, auto& m, auto&, auto&) { m[1]["Link"] = "https://example.com/reef"; },
         {{M, 3, "Link", W}}},
        {"category without a picture",
         [](auto&, auto&, auto& c, auto&) { c[0].erase("ImageURL"); },
         {{C, 2, "ImageURL", W}}},
        {"empty audio volume",
         [](auto&, auto& m, auto&, auto&) { m[1]["AudioVolume"] = ""; },
         {{M, 3, "AudioVolume", W}}},
        {"package link ending in .zip",
         [](LintTest& t, auto& m, auto&, auto&) {
             // ServePackage sets the scales and a working link; the same archive is then served
             // again under a name with .zip and the link is moved there. The package itself is
             // good, so only the ending can be at fault.
             t.ServePackage(m, {{"robot.glb", t.ModelGlb()}});
             const testing::Bytes archive = testing::ZipArchive({{"robot.glb", t.ModelGlb()}});
             t.server.ServeBody("/android/robot.zip", std::string(archive.begin(), archive.end()));
             m[0]["AssetBundleURL"] = t.Url("/android/robot.zip");
         },
         {{M, 2, "AssetBundleURL", E}},
         "the link ends in \".zip\""},
        {"model texture larger than a phone takes",
         [](LintTest& t, auto& m, auto&, auto&) {
             // Only the width is large: 4100 * 4 * 4 is 65,600 bytes of pixels.
             Image wide;
             wide.width = 4100;
             wide.height = 4;
             wide.pixels.assign(4100 * 4 * 4, 90);
             const std::string png = t.Png(wide);
             t.ServePackage(
                 m, {{"robot.glb", testing::GridGlb({8, "Root", testing::Bytes(png.begin(), png.end())})}});
         },
         {{M, 2, "AssetBundleURL", E}},
         "refused by the viewer"},
        {"model over a phone's triangle budget",
         [](LintTest& t, auto& m, auto&, auto&) {
             Image texture;
             texture.width = texture.height = 4;
             texture.pixels.assign(4 * 4 * 4, 180);
             const std::string png = t.Png(texture);
             // The same kind of grid as ModelGlb with 120,000 in place of 8. The viewer still
             // accepts it, so this is a warning where the texture before it was an error.
             t.ServePackage(m, {{"robot.glb", testing::GridGlb({120'000, "Root",
                                                                testing::Bytes(png.begin(), png.end())})}});
         },
         {{M, 2, "AssetBundleURL", W}},
         "triangles, more than a phone draws smoothly"},
        {"textured model without texture coordinates",
         [](LintTest& t, auto& m, auto&, auto&) {
             Image texture;
             texture.width = texture.height = 4;
             texture.pixels.assign(4 * 4 * 4, 180);
             const std::string png = t.Png(texture);
             // Built as an editable document, not as a finished GLB, so that the JSON can be
             // changed before Glb packs it.
             testing::GltfDocument document =
                 testing::GridGltf({8, "Root", testing::Bytes(png.begin(), png.end())}, "", "");
             for (auto& mesh : document.json["meshes"]) {
                 for (auto& primitive : mesh["primitives"]) {
                     // Taken from every primitive of every mesh, while the texture stays, which
                     // leaves a picture with nothing to say where it goes.
                     primitive["attributes"].erase("TEXCOORD_0");
                 }
             }
             t.ServePackage(m, {{"robot.glb", testing::Glb(document)}});
         },
         {{M, 2, "AssetBundleURL", W}},
         "no texture coordinates"},
        {"regular checkerboard marker",
         [](LintTest& t, auto& m, auto&, auto&) {
             Image board;
             board.width = board.height = 512;
             for (int y = 0; y < 512; ++y) {
                 for (int x = 0; x < 512; ++x) {
                     // Squares of 64 pixels, eight to a side. At (0, 0) the sum is 0 and the pixel
                     // is light, 235; at (64, 0) it is 1 and the pixel is dark, 20. The board is
                     // full of strong corners, but they all look alike.
                     const std::uint8_t v = ((x / 64 + y / 64) % 2) != 0 ? 20 : 235;
                     board.pixels.insert(board.pixels.end(), {v, v, v, 255});
                 }
             }
             t.server.ServeBody("/print/board.png", t.Png(board), "image/png");
             m[1]["ImageTargetURL"] = t.Url("/print/board.png");
         },
         {{M, 3, "ImageTargetURL", E}},
         "camera views"},
        {"version below the local copy's",
         [&data](LintTest&, auto& m, auto&, LintRequest& r) {
             // A copy, so the catalog under test keeps version 1 while the local table says 3 for
             // the same marker. The sheet being behind the local copy is what gets the warning.
             std::vector<Row> local = m;
             local[0]["Version"] = "3";
             r.tables.localMarkers = Csv(FieldNames<SpreadsheetContentMetadata>(), local);
             r.dataDirectory = data.str();
         },
         {{M, 2, "Version", W}}},
    };
    // Rows and request are new in each round, but the server is shared and keeps what earlier
    // rounds served. An entry that reuses a path, as several do with /broken/reef.mp4, must serve
    // its own body first.
    for (const Fixture& fixture : fixtures_) {
        SCOPED_TRACE(fixture.name);
        std::vector<Row> markers = CleanMarkers();
        std::vector<Row> categories = CleanCategories();
        LintRequest request;
        fixture.apply(*this, markers, categories, request);
        std::vector<std::string> header = FieldNames<SpreadsheetContentMetadata>();
        for (const Row& row : markers) {
            for (const auto& [column, cell] : row) {
                // Columns a fixture made up, such as "Notes", are added at the end of the header,
                // once each. Without this Csv would drop them and the checker would not see them.
                if (std::find(header.begin(), header.end(), column) == header.end()) {
                    header.push_back(column);
                }
            }
        }
        request.markersText = Csv(header, markers);
        // The categories always get the plain header, so a fixture that invents a category column
        // would need the same treatment as the markers above.
        request.categoriesText = Csv(FieldNames<CategoryMetadata>(), categories);

        const LintOutcome outcome = Lint(request);

        std::vector<Place> places;
        std::string reasons;
        for (const LintFinding& finding : outcome.findings) {
            places.push_back({finding.table, finding.row, finding.column, finding.severity});
            // The wording is not part of a Place, so it is collected here for the failure message.
            reasons += "\n  " + finding.reason;
        }
        EXPECT_EQ(places, fixture.expected) << reasons;
        // A missing finding has already failed the comparison above, and front() must not be
        // called on an empty list.
        if (fixture.reasonPart != nullptr && !outcome.findings.empty()) {
            EXPECT_NE(outcome.findings.front().reason.find(fixture.reasonPart), std::string::npos) << reasons;
        }
    }
}

TEST_F(LintTest, OfflineFetchesNothingAndTakesMarkerPicturesFromTheCache) {
    testing::TempDir data;
    std::vector<Row> markers = CleanMarkers();
    markers[1]["ImageTargetURL"] = Url("/print/astro_copy.png");  // served by no one
    // The cached names are the last parts of the two links. Both files hold the same JPEG, one of
    // them under a .png name.
    for (const char* cached : {"astronaut.jpg", "astro_copy.png"}) {
        std::ofstream(data.path() / cached, std::ios::binary) << SampleFile("markers/astronaut.jpg");
    }
    LintRequest request;
    request.markersText = Csv(FieldNames<SpreadsheetContentMetadata>(), markers);
    request.categoriesText = Csv(FieldNames<CategoryMetadata>(), CleanCategories());
    request.fetching = LinkFetching::Offline;
    request.dataDirectory = data.str();

    const LintOutcome outcome = Lint(request);

    // SetUp does serve this path, so the count of 0 shows that no request was made, not that the
    // picture was missing.
    EXPECT_EQ(server.RequestCount("/content/markers/astronaut.jpg"), 0);
    // The same picture under two names: each is taken for the other.
    std::vector<Place> places;
    for (const LintFinding& finding : outcome.findings) {
        places.push_back({finding.table, finding.row, finding.column, finding.severity});
    }
    // The pair leads to one finding, on the later row, not to one for each of the two. No link is
    // reported as dead, though the second is served by no one.
    EXPECT_EQ(places, (std::vector<Place>{{M, 3, "ImageTargetURL", E}}));
    // at() throws on an empty list, so the test fails cleanly if the comparison above has already
    // found nothing.
    EXPECT_NE(outcome.findings.at(0).reason.find("row 2"), std::string::npos)
        << outcome.findings.at(0).reason;
}

TEST_F(LintTest, TheSampleCatalogLintsCleanWithItsLinksServed) {
    LintRequest request;
    // Pairs a file name with the request member it fills, so both tables go through the same
    // steps.
    for (auto [name, text] : {std::pair{"markers.csv", &request.markersText},
                              std::pair{"categories.csv", &request.categoriesText}}) {
        // ReadTable is given this server's address, and the counts at the end confirm that the
        // sample's links were fetched from here.
        Result<std::string> table = SampleServer::ReadTable(m_samples.string(), name, Url(""));
        ASSERT_TRUE(table.ok()) << table.error();
        *text = std::move(table).value();
    }

    const LintOutcome outcome = Lint(request);

    std::ostringstream report;
    WriteHumanReport(outcome.findings, outcome.catalog, report, ReportColour::Off);
    // The summary must be the whole report; a single finding would put text in front of it.
    EXPECT_EQ(report.str(), "0 errors, 0 warnings\n");
    // Exactly 1: the file was fetched, and it was not fetched a second time for another check.
    EXPECT_EQ(server.RequestCount("/content/assets/rocket"), 1);
    EXPECT_EQ(server.RequestCount("/content/video/reef.mp4"), 1);
}

// The report page as a browser shows it. Chromium takes the screenshot; without it the test is skipped.
class LintReportPageTest : public LintTest {
  protected:
    // The page's screenshot, or an empty picture when the browser failed.
    Image Screenshot(const fs::path& page, const fs::path& shot) {
        // Chromium refuses to run as root with its sandbox on, as test containers often do. The
        // tall window lets one shot take in much of the page.
        const std::string command =
            "chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars "
            "--window-size=1200,2000 --screenshot='" +
            shot.string() + "' 'file://" + page.string() + "' >/dev/null 2>&1";
        // Both are checked because a browser can end with status 0 and still leave no file.
        if (std::system(command.c_str()) != 0 || !fs::exists(shot)) {
            return {};
        }
        const std::string bytes = testing::ReadFileText(shot);
        auto picture =
            codec.Decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        return picture ? std::move(picture).value() : Image{};
    }
    // Pixels within 12 of the colour on each channel.
    static int CountColour(const Image& shot, int r, int g, int b) {
        int count = 0;
        for (std::size_t i = 0; i + 3 < shot.pixels.size(); i += 4) {
            // For a red of 0x1f, which is 31, the values 20 to 42 pass. The margin allows for
            // blended edges; alpha is ignored.
            count += std::abs(shot.pixels[i] - r) < 12 && std::abs(shot.pixels[i + 1] - g) < 12 &&
                             std::abs(shot.pixels[i + 2] - b) < 12
                         ? 1
                         : 0;
        }
        return count;
    }
    // The page is kept as text, so the tests can search it before, or without, showing it in a
    // browser.
    std::string Page(const LintOutcome& outcome) {
        std::ostringstream page;
        WriteHtmlReport(outcome, codec, page);
        return page.str();
    }
};

TEST_F(LintReportPageTest, ShowsTheSampleCleanAndACatalogWithMistakesWithItsFindings) {
    // Asked before any linting, so a machine without the browser skips at once.
    if (std::system("command -v chromium >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "chromium is not installed";
    }
    testing::TempDir dir;

    LintRequest sample;
    for (auto [name, text] : {std::pair{"markers.csv", &sample.markersText},
                              std::pair{"categories.csv", &sample.categoriesText}}) {
        Result<std::string> table = SampleServer::ReadTable(m_samples.string(), name, Url(""));
        ASSERT_TRUE(table.ok()) << table.error();
        *text = std::move(table).value();
    }
    const LintOutcome clean = Lint(sample);
    const std::string cleanPage = Page(clean);

    // The test catalog with a marker that is a copy of another, and a refused cell.
    std::vector<Row> markers = CleanMarkers();
    // The same bytes under another name: the two markers are alike, but their links and target
    // names differ.
    server.ServeBody("/print/astronaut_copy.jpg", SampleFile("markers/astronaut.jpg"), "image/jpeg");
    markers[1]["ImageTargetURL"] = Url("/print/astronaut_copy.jpg");
    markers[1]["ImageLookAt"] = "yes";
    LintRequest broken;
    broken.markersText = Csv(FieldNames<SpreadsheetContentMetadata>(), markers);
    broken.categoriesText = Csv(FieldNames<CategoryMetadata>(), CleanCategories());
    const LintOutcome mistakes = Lint(broken);
    // The two markers make one pair. That it is found at all shows that a refused cell elsewhere
    // in the row does not stop the comparison of marker pictures.
    ASSERT_EQ(mistakes.markers.alike.size(), 1U);
    const std::string mistakesPage = Page(mistakes);

    // Pointers to the pages, so that the tuples do not copy them with all their inline pictures.
    for (const auto& [name, page, rows] : {std::tuple{"sample", &cleanPage, clean.catalog.markers.size()},
                                           std::tuple{"mistakes", &mistakesPage, markers.size()}}) {
        SCOPED_TRACE(name);
        // Self-contained: every picture inline, nothing fetched when the page is opened.
        EXPECT_EQ(page->find("src=\"http"), std::string::npos);
        for (std::size_t i = 0; i < rows; ++i) {
            // SheetRow turns the index into the sheet's row number, the same number that findings
            // carry, so each row has an anchor a finding can point to.
            EXPECT_NE(page->find(fmt::format("id=\"markers-row-{}\"", SheetRow(i))), std::string::npos);
        }
    }
    // Marker and heat map for each sample row, a preview of each picture, and the lists' pictures.
    std::size_t images = 0;
    // Counts the occurrences by searching again one character past the last hit.
    for (auto at = cleanPage.find("src=\"data:image/png;base64,"); at != std::string::npos;
         at = cleanPage.find("src=\"data:image/png;base64,", at + 1)) {
        ++images;
    }
    // The 3 is tied to the sample catalog's content pictures. With 4 markers and 2 categories the
    // sum would be 2 * 4 + 3 + 2 = 13. Changing the pictures in the sample means changing the 3.
    EXPECT_EQ(images, 2 * clean.catalog.markers.size() + 3 + clean.catalog.categories.size());
    EXPECT_EQ(cleanPage.find("class=\"error\""), std::string::npos);
    EXPECT_NE(mistakesPage.find("Markers the camera takes for one another"), std::string::npos);
    // The cell's quotes arrive as entities, so cell text is escaped before it goes into the page.
    EXPECT_NE(mistakesPage.find("&quot;yes&quot; is not true or false"), std::string::npos);

    std::ofstream(dir.path() / "sample.html") << cleanPage;
    std::ofstream(dir.path() / "mistakes.html") << mistakesPage;
    const Image cleanShot = Screenshot(dir.path() / "sample.html", dir.path() / "sample.png");
    const Image mistakesShot = Screenshot(dir.path() / "mistakes.html", dir.path() / "mistakes.png");
    // Fatal, since an empty picture would only make the colour counts below fail in a less telling
    // way.
    ASSERT_GT(cleanShot.width, 0);
    ASSERT_GT(mistakesShot.width, 0);
    // Keeps the shots for a person to look at when the variable names a directory. Files of an
    // earlier run there are replaced.
    if (const char* keep = std::getenv("SHEETLENS_REPORT_SCREENSHOTS")) {
        fs::copy_file(dir.path() / "sample.png", fs::path(keep) / "lint_report_sample.png",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(dir.path() / "mistakes.png", fs::path(keep) / "lint_report_mistakes.png",
                      fs::copy_options::overwrite_existing);
    }
    // The browser drew the pages: the dark summary band, the findings' red and the scores' green.
    EXPECT_GT(CountColour(cleanShot, 0x1f, 0x29, 0x37), 20'000);
    EXPECT_GT(CountColour(cleanShot, 0x16, 0xa3, 0x4a), 200);  // good scores
    // Error lines: none on the sample's page (the colour occurs in its pictures), two on the other.
    EXPECT_GT(CountColour(mistakesShot, 0xfe, 0xe2, 0xe2), CountColour(cleanShot, 0xfe, 0xe2, 0xe2) + 10'000);
}

// The picture of the page's <img> whose alt text is `alt`, decoded from its data URI; empty when none.
Image InlinePicture(const std::string& page, const std::string& alt, const PictureCodec& codec) {
    const std::string prefix = "data:image/png;base64,";
    // Finds the alt text first and then the next data URI after it, so the page has to write alt
    // before src in the tag. When the alt text is missing, npos is passed on and the picture is
    // empty.
    const auto tag = page.find("alt=\"" + alt + "\"");
    const auto start = tag == std::string::npos ? tag : page.find(prefix, tag);
    if (start == std::string::npos) {
        return {};
    }
    const auto end = page.find('"', start);
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    // Stops at the closing quote of the attribute or at the first "=", which is padding and
    // carries no bits.
    for (std::size_t i = start + prefix.size(); i < end && page[i] != '='; ++i) {
        const char c = page[i];
        // The standard base64 digits: A to Z are 0 to 25, a to z 26 to 51, 0 to 9 52 to 61, and
        // "+" 62. Whatever is left counts as 63, which in valid data is "/".
        const int digit = c >= 'A' && c <= 'Z'   ? c - 'A'
                          : c >= 'a' && c <= 'z' ? c - 'a' + 26
                          : c >= '0' && c <= '9' ? c - '0' + 52
                          : c == '+'             ? 62
                                                 : 63;
        // Each character adds six bits, and a byte is taken whenever eight are waiting. For "TW"
        // the digits are 19 and 22: bits is 19 * 64 + 22 = 1238 with 12 waiting, and 1238 >> 4
        // gives 77, the letter M. Older bits run out at the top and the mask hides them.
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        if ((count += 6) >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
        }
    }
    auto picture = codec.Decode(bytes);
    return picture ? std::move(picture).value() : Image{};
}

// The share of pixels farther than 24 on some channel from `colour`.
double ShareUnlike(const Image& picture, glm::vec4 colour) {
    std::size_t unlike = 0;
    for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            // The colour has channels from 0 to 1 and the pixels from 0 to 255, hence the factor.
            // The break counts a pixel once, however many of its channels differ.
            if (std::abs(picture.pixels[i + c] - colour[c] * 255.0F) > 24) {
                ++unlike;
                break;
            }
        }
    }
    // An empty picture gives 0 instead of a division by zero, and so fails the checks that ask for
    // a minimum share.
    return picture.pixels.empty() ? 0.0 : static_cast<double>(unlike) / (picture.pixels.size() / 4);
}

TEST_F(LintReportPageTest, ShowsTheFirstFrameOfAVideoAndADrawingOfAModel) {
    // The second clean row (reef video, 480x240) shows the sample rocket as well.
    std::vector<Row> markers = CleanMarkers();
    // The type "asset" is added along with the link, and the video and audio stay, so one row
    // shows both kinds of preview.
    markers[1]["ContentType"] = "video, audio, asset";
    markers[1]["AssetBundleURL"] = Url("/content/assets/rocket");
    markers[1]["AssetScaleX"] = markers[1]["AssetScaleY"] = markers[1]["AssetScaleZ"] = "0.2";
    LintRequest request;
    request.markersText = Csv(FieldNames<SpreadsheetContentMetadata>(), markers);
    request.categoriesText = Csv(FieldNames<CategoryMetadata>(), CleanCategories());

    // Without previews asked for, the video and the model keep their name tiles.
    const std::string plain = Page(Lint(request));
    // Empty here means that no picture with this alt text is in the page.
    EXPECT_TRUE(InlinePicture(plain, "first video frame", codec).empty());
    EXPECT_TRUE(InlinePicture(plain, "model", codec).empty());

    // The same request again with only this flag changed, so the pictures found below come from
    // asking for previews.
    request.links.previews = true;
    const LintOutcome outcome = Lint(request);
    // front() is reached only when the check fails, since the message is not evaluated otherwise,
    // so an empty list does no harm.
    EXPECT_TRUE(outcome.findings.empty()) << outcome.findings.front().reason;
    const std::string page = Page(outcome);
    EXPECT_EQ(page.find("src=\"http"), std::string::npos);

    // The reef's first frame scaled to 256 on its longer side, its aspect kept, then as the viewer shows a
    // packed-alpha video: the left half's colours with the right half as alpha. Not a blank picture.
    const Image frame = InlinePicture(page, "first video frame", codec);
    // 480x240 scaled to 256 on the longer side is 256x128. The left half of that, 128x128, is what
    // remains once the right half has become alpha.
    EXPECT_EQ(frame.width, 128);
    EXPECT_EQ(frame.height, 128);
    int clear = 0;
    int opaque = 0;
    // Starts at 3 to step through the alpha bytes. Both nearly clear and nearly opaque pixels must
    // make up more than a tenth, 1,638 of 16,384, so a uniform alpha fails.
    for (std::size_t i = 3; i < frame.pixels.size(); i += 4) {
        clear += frame.pixels[i] < 20 ? 1 : 0;
        opaque += frame.pixels[i] > 235 ? 1 : 0;
    }
    EXPECT_GT(clear, 128 * 128 / 10);
    EXPECT_GT(opaque, 128 * 128 / 10);
    // The first pixel, brought to the 0 to 1 range that ShareUnlike expects. The empty case is
    // caught here because the size checks above do not end the test.
    const glm::vec4 corner(frame.pixels.empty() ? 0 : frame.pixels[0] / 255.0F,
                           frame.pixels.empty() ? 0 : frame.pixels[1] / 255.0F,
                           frame.pixels.empty() ? 0 : frame.pixels[2] / 255.0F, 1);
    EXPECT_GT(ShareUnlike(frame, corner), 0.05);

    // The video checks are done by now and do count. Without a GL context the page must say so,
    // and the rest, which needs the drawn model, is skipped.
    if (!outcome.modelPreviewsMissing.empty()) {
        EXPECT_NE(page.find("no preview (no GL context)"), std::string::npos);
        GTEST_SKIP() << "no GL context: " << outcome.modelPreviewsMissing;
    }
    // The rocket drawn at 256 square, filling a good part of it and shaded, not one flat colour.
    const Image model = InlinePicture(page, "model", codec);
    // Fatal, because the edge check below computes its positions from a side of 256.
    ASSERT_EQ(model.width, 256);
    ASSERT_EQ(model.height, 256);
    // The share of the picture that is not background. Under 8 percent the rocket would be missing
    // or tiny, over 90 percent it would be too close.
    const double drawn = ShareUnlike(model, kModelPreviewBackground);
    EXPECT_GT(drawn, 0.08);
    EXPECT_LT(drawn, 0.9);  // framed, not cut off
    // Samples all four edges, 18 points on each, from 0 to 255 in steps of 15. `at` gives the
    // index of a pixel's red byte, and red alone is compared. Background on every sample means
    // that the model does not run out of the frame.
    for (const int edge : {0, 255}) {
        for (int i = 0; i < 256; i += 15) {
            const auto at = [&](int x, int y) { return static_cast<std::size_t>(y * 256 + x) * 4; };
            for (const std::size_t p : {at(edge, i), at(i, edge)}) {
                EXPECT_NEAR(model.pixels[p], kModelPreviewBackground.r * 255, 3) << "edge pixel " << p / 4;
            }
        }
    }

    // The browser is an extra here: without it the checks above still count, where the other page
    // test is skipped as a whole.
    if (std::system("command -v chromium >/dev/null 2>&1") == 0) {
        testing::TempDir dir;
        std::ofstream(dir.path() / "previews.html") << page;
        const Image shot = Screenshot(dir.path() / "previews.html", dir.path() / "previews.png");
        EXPECT_GT(shot.width, 0);
        if (const char* keep = std::getenv("SHEETLENS_REPORT_SCREENSHOTS")) {
            fs::copy_file(dir.path() / "previews.png", fs::path(keep) / "lint_report_previews.png",
                          fs::copy_options::overwrite_existing);
        }
    }
}

// Where no GL context can be made, the model keeps its name tile and the page says why it has no picture.
TEST_F(LintReportPageTest, AModelWithoutAGlContextKeepsItsTileAndSaysSo) {
    std::vector<Row> markers = CleanMarkers();
    // Puts the package on the first clean row; the second row keeps its video, which the last
    // check looks at.
    ServePackage(markers, {{"robot.glb", ModelGlb()}});
    LintRequest request;
    request.markersText = Csv(FieldNames<SpreadsheetContentMetadata>(), markers);
    request.categoriesText = Csv(FieldNames<CategoryMetadata>(), CleanCategories());
    request.links.previews = true;
    // A renderer whose factory always fails, so the test behaves the same on machines with and
    // without a graphics driver.
    ModelPreviewRenderer noGl([](ScreenSize) -> Result<std::unique_ptr<Renderer>> {
        return Error{"EGL offers no surfaceless platform"};
    });
    // Filled by hand because Lint() does not set modelPreviews.
    LinkCheckServices services;
    services.downloads = &downloads;
    services.codec = &codec;
    services.clock = &clock;
    services.modelPreviews = &noGl;
    const LintOutcome outcome = LintCatalogTexts(request, services);
    // The factory's error text must come through unchanged, and the page repeats it as the tooltip
    // below.
    EXPECT_EQ(outcome.modelPreviewsMissing, "EGL offers no surfaceless platform");
    const std::string page = Page(outcome);
    EXPECT_TRUE(InlinePicture(page, "model", codec).empty());
    EXPECT_NE(
        page.find("3D model<br>robot<br><span title=\"EGL offers no surfaceless platform\">no preview (no GL "
                  "context)</span>"),
        std::string::npos);
    // The video beside it still shows its first frame.
    EXPECT_FALSE(InlinePicture(page, "first video frame", codec).empty());
}

// Runs the lint command in-process through RunCommandLine, with its tables and settings as files
// in a directory of the test's own. The streams hold the output of the last run only.
class LintCommandTest : public ::testing::Test {
  protected:
    // Clears both streams first, so a test has to read or copy `out` before it calls this again.
    // The arguments come by value because "lint" is put in front of them.
    int Run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        args.insert(args.begin(), "lint");
        return RunCommandLine(args, out, err);
    }
    // Writes in binary, so the bytes are exactly those given, and returns the path for the command
    // line. A name used again replaces the file.
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(dir.path() / name, std::ios::binary) << text;
        return dir / name;
    }

    testing::TempDir dir;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(LintCommandTest, ExitStatusSaysWhetherTheCatalogWorks) {
    // Only ID 1 exists, so the CategoryID decides in the cases below: 1 passes and 7 is an error.
    const std::string categories = Write("categories.csv", "ID,Category\n1,Space\n");
    struct Case {
        const char* name;
        std::string markers;
        int status;
    };
    // A warning leaves the status at success. An error in a readable catalog and a table that
    // cannot be read, here for its repeated header, have different statuses, so a script can tell
    // them apart.
    const Case cases[] = {
        {"clean", "Number,ImageTargetURL,CategoryID\n1,https://h.test/a.jpg,1\n", kExitOk},
        {"warning only", "Number,ImageTargetURL,CategoryID,Notes\n1,https://h.test/a.jpg,1,x\n", kExitOk},
        {"an error", "Number,ImageTargetURL,CategoryID\n1,https://h.test/a.jpg,7\n", kExitFailure},
        {"unreadable", "Number,Number\n1,2\n", kExitRejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string markers = Write("markers.csv", c.markers);
        // The h.test links lead nowhere; --offline keeps them from being fetched and reported.
        EXPECT_EQ(Run({"--markers", markers, "--categories", categories, "--offline"}), c.status)
            << out.str();
    }
    // A file that is not there counts as a rejected table, like an unreadable one. Leaving out
    // --categories altogether, as in the next check, is a usage error.
    EXPECT_EQ(Run({"--markers", dir / "none.csv", "--categories", categories}), kExitRejected);
    EXPECT_EQ(Run({"--markers", dir / "markers.csv", "--offline"}), kExitUsage);
}

TEST_F(LintCommandTest, ReportsGroupByRowOrComeAsOneJsonObjectPerFinding) {
    // One error on each row: the first marker's picture link is ftp, and the second has no target
    // picture.
    const std::string markers = Write("markers.csv",
                                      "Number,ImageTargetName,ImageTargetURL,CategoryID,ImageURL,ImageScale\n"
                                      "1,Moon,https://h.test/m.jpg,1,ftp://h.test/p.png,1\n"
                                      "2,Sun,,1,,\n");
    const std::string categories =
        Write("categories.csv", "ID,Category,ImageURL\n1,Space,https://h.test/space.png\n");

    ASSERT_EQ(Run({"--markers", markers, "--categories", categories, "--offline"}), kExitFailure);
    const std::string human = out.str();
    EXPECT_NE(human.find("markers row 2 (Number 1, \"Moon\")\n  error   ImageURL: \"ftp://h.test/p.png\""),
              std::string::npos)
        << human;
    EXPECT_NE(human.find("markers row 3 (Number 2, \"Sun\")\n  error   ImageTargetURL: "), std::string::npos)
        << human;
    EXPECT_NE(human.find("2 errors, 0 warnings"), std::string::npos) << human;
    EXPECT_EQ(human.find("\x1b["), std::string::npos);  // no colour off a terminal

    // A cell cannot send escape sequences to the terminal that shows the report.
    const std::string hostile = Write("hostile.csv",
                                      "Number,ImageTargetName,ImageTargetURL,CategoryID\n"
                                      "1,\x1b]0;owned\x07,https://h.test/m.jpg,3\n");
    ASSERT_EQ(Run({"--markers", hostile, "--categories", categories, "--offline"}), kExitFailure);
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << out.str();
    // The control bytes are still visible, but as the four characters of their hex spelling.
    EXPECT_NE(out.str().find("\\x1b]0;owned\\x07"), std::string::npos) << out.str();

    // The same catalog as in the first run, so the two objects correspond to the two errors read
    // above.
    ASSERT_EQ(Run({"--json", "--markers", markers, "--categories", categories, "--offline"}), kExitFailure);
    std::istringstream lines(out.str());
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);) {
        // parse throws on a line that is not a complete JSON value, so this also checks that no
        // object is spread over several lines.
        objects.push_back(nlohmann::json::parse(line));
    }
    // Fatal, as the checks below index both objects.
    ASSERT_EQ(objects.size(), 2U) << out.str();
    EXPECT_EQ(objects[0]["table"], "markers");
    EXPECT_EQ(objects[0]["row"], 2);
    EXPECT_EQ(objects[0]["column"], "ImageURL");
    EXPECT_EQ(objects[0]["severity"], "error");
    EXPECT_EQ(objects[1]["row"], 3);
    EXPECT_EQ(objects[1]["column"], "ImageTargetURL");
}

TEST_F(LintCommandTest, ReadsTheTablesFromTheSettingsFilesSpreadsheet) {
    testing::LocalHttpServer server;
    // The sheet's key is part of the path, so the two tables are told apart by "mk" and "ck".
    server.ServeBody("/spreadsheets/d/mk/gviz/tq",
                     "Number,ImageTargetURL,CategoryID\n1,https://h.test/a.jpg,1\n");
    server.ServeBody("/spreadsheets/d/ck/gviz/tq", "ID,Category\n1,Space\n2,Ocean\n");
    // SpreadsheetService points at the local server, so the sheet requests go there.
    const nlohmann::json settings = {{"GetSpreadsheetData",
                                      {{"SpreadsheetService", server.Url("")},
                                       {"Marker_SpreadsheetKey", "mk"},
                                       {"Marker_SheetName", "Markers"},
                                       {"Category_SpreadsheetKey", "ck"},
                                       {"Category_SheetName", "Categories"}}},
                                     {"app", {{"minTrackability", 50}}}};
    const std::string file = Write("settings.json", settings.dump());

    // --offline leaves the catalog's links alone, but the tables themselves are still fetched, as
    // the next check shows.
    EXPECT_EQ(Run({"--settings", file, "--offline", "--json"}), kExitOk) << err.str();
    // Ocean is the second category, sheet row 3, and no marker uses it. That is a warning, so the
    // status above is still success.
    EXPECT_NE(out.str().find("\"table\":\"categories\",\"row\":3,\"column\":\"ID\""), std::string::npos)
        << out.str();
}

// The viewer's package limits from the settings file: a package over them is one lint refuses.
TEST_F(LintCommandTest, ReadsPackagesWithinTheSettingsFilesPackageLimits) {
    testing::LocalHttpServer server;
    Image texture{4, 4, PixelFormat::Rgba8, {}};  // 64 bytes decoded
    texture.pixels.assign(4 * 4 * 4, 180);
    const testing::Bytes archive = testing::ZipArchive(
        {{"robot.glb", testing::GridGlb({8, "Root", PngJpegPictureCodec().EncodePng(texture).value()})}});
    server.ServeBody("/android/robot", std::string(archive.begin(), archive.end()));
    // Nothing serves /marker.jpg. Its dead link is reported in both rounds and serves as proof
    // that links were followed.
    server.ServeBody(
        "/spreadsheets/d/mk/gviz/tq",
        "Number,ImageTargetURL,CategoryID,AssetBundleURL,AssetScaleX,AssetScaleY,AssetScaleZ\n1," +
            server.Url("/marker.jpg") + ",1," + server.Url("/android/robot") + ",1,1,1\n");
    server.ServeBody("/spreadsheets/d/ck/gviz/tq", "ID,Category\n1,Space\n");
    const std::string refused = "its textures decode to more than the 63 bytes an asset may take";
    // No limit set, then 63 bytes, one less than the 64 the texture decodes to, so the second
    // round refuses the package by the smallest margin.
    for (const auto& [limits, says] : {std::pair{nlohmann::json::object(), false},
                                       std::pair{nlohmann::json{{"maxTextureBytes", 63}}, true}}) {
        SCOPED_TRACE(limits.dump());
        const nlohmann::json settings = {{"GetSpreadsheetData",
                                          {{"SpreadsheetService", server.Url("")},
                                           {"Marker_SpreadsheetKey", "mk"},
                                           {"Marker_SheetName", "Markers"},
                                           {"Category_SpreadsheetKey", "ck"},
                                           {"Category_SheetName", "Categories"}}},
                                         {"app", {{"packageLimits", limits}}}};
        // The status is not checked, since the missing marker picture is an error in both rounds.
        Run({"--settings", Write("settings.json", settings.dump()), "--json"});
        EXPECT_EQ(out.str().find(refused) != std::string::npos, says) << out.str() << err.str();
        EXPECT_NE(out.str().find("marker.jpg"), std::string::npos) << out.str();  // the links were fetched
    }
}

// A wrong key or an unshared sheet: a 404, or a sign-in page in the table's place.
TEST_F(LintCommandTest, ASheetThatIsNotThereSaysToCheckTheKeyAndTheSharing) {
    testing::LocalHttpServer server;
    server.ServeBody("/spreadsheets/d/ck/gviz/tq", "ID,Category,ImageURL\n1,Space,https://h.test/s.png\n");
    server.ServeBody("/spreadsheets/d/signin/gviz/tq",
                     "<!DOCTYPE html><html><body>Sign in to continue</body></html>", "text/html");
    // No path is served for "wrongkey", while "signin" answers with a web page where the CSV
    // should be. Both must lead to the same advice.
    for (const char* key : {"wrongkey", "signin"}) {
        SCOPED_TRACE(key);
        const nlohmann::json settings = {{"GetSpreadsheetData",
                                          {{"SpreadsheetService", server.Url("")},
                                           {"Marker_SpreadsheetKey", key},
                                           {"Marker_SheetName", "Markers"},
                                           {"Category_SpreadsheetKey", "ck"},
                                           {"Category_SheetName", "Categories"}}}};
        const std::string file = Write("settings.json", settings.dump());

        EXPECT_EQ(Run({"--settings", file, "--offline"}), kExitRejected);
        // Both streams are searched, so the test does not depend on which of them carries the
        // message.
        EXPECT_NE(
            (err.str() + out.str())
                .find(
                    "check the key in the address and that the sheet is shared with anyone who has the link"),
            std::string::npos)
            << err.str() << out.str();
    }
}

TEST(LintSample, TheSampleCatalogLintsCleanOffline) {
    const std::string samples = std::getenv("SHEETLENS_SAMPLES");
    std::ostringstream out;
    std::ostringstream err;
    // The same sample as the fixture's lint with served links, but through the command line and
    // straight from the files, so their own links are judged without being fetched.
    EXPECT_EQ(RunCommandLine({"lint", "--markers", samples + "/markers.csv", "--categories",
                              samples + "/categories.csv", "--offline"},
                             out, err),
              kExitOk)
        << out.str() << err.str();
    // Compared as a whole, because the exit status would also be success with warnings in the
    // report.
    EXPECT_EQ(out.str(), "0 errors, 0 warnings\n");
}

}  // namespace
}  // namespace sheetlens
