// `sheetlens web build`: what it refuses before writing anything, and the folder it writes from a fake
// page: the page's files without the build's, the settings the page needs, and a QR code that reads back
// as the page's address.

#include "web_command.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zbar.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/objdetect.hpp>

#include "exit_codes.h"
#include "support/command_run.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

namespace fs = std::filesystem;
using testing::CommandRun;
using ::testing::HasSubstr;
using testing::ReadFileText;
using testing::RunInProcess;

constexpr const char* kUrl = "https://museum.example.org/ar/";

// The texts of the QR codes in a grey picture. Debian's OpenCV finds codes but is built without a decoder
// (cv::QRCodeDetector::decode answers "" there), so zbar reads them.
std::vector<std::string> ReadQrCodes(const cv::Mat& grey) {
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image image(static_cast<unsigned>(grey.cols), static_cast<unsigned>(grey.rows), "Y800", grey.data,
                      grey.total());
    scanner.scan(image);
    std::vector<std::string> texts;
    for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol) {
        texts.push_back(symbol->get_data());
    }
    return texts;
}

// A built page as the web build leaves it: the page's files among the build's own.
class WebBuildTest : public ::testing::Test {
  protected:
    WebBuildTest() {
        fs::create_directories(dir.path() / "page/CMakeFiles");
        fs::create_directories(dir.path() / "page/fonts");
        for (const char* name : {"index.html", "sheetlens.js", "sheetlens.wasm", "manifest.webmanifest",
                                 "icon-192.png", "DejaVuSans.ttf", "CMakeCache.txt", "build.ninja",
                                 "compile_commands.json", "settings.json", "CMakeFiles/rules.ninja",
                                 "fonts/fonts.json", "fonts/NotoSansThai-Regular.ttf", "fonts/notes.txt"}) {
            std::ofstream(dir.path() / "page" / name) << "page file " << name;
        }
        Settings(R"({
            "GetSpreadsheetData": {"SpreadsheetService": "https://sheets.example.org",
                                   "Marker_SpreadsheetKey": "markers", "Category_SpreadsheetKey": "categories",
                                   "ReadLocalFromFile": false},
            "CatalogWatch": {"watch": true},
            "mailto": {"FeedbackAddress": "visits@museum.example.org"},
            "app": {"dataDirectory": "/var/lib/museum", "galleryDirectory": "/home/m/Pictures",
                    "microphone": "none", "videoLinkResolver": ["/usr/local/bin/resolve"],
                    "screen": {"width": 720, "height": 1280}, "randomSeed": 7, "network": "auto",
                    "targetDatabase": "https://targets.example.org/db", "maxTrackedTargets": 2,
                    "videoLoop": true, "videoVolume": 0.5, "maxPictureMegapixels": 48,
                    "downloadLimits": {"pictures": {"maxBytes": 1048576}},
                    "packageLimits": {"maxEntries": 100}}})");
    }
    void Settings(const std::string& text) { std::ofstream(dir / "settings.json", std::ios::trunc) << text; }
    CommandRun Build(std::vector<std::string> extra) {
        std::vector<std::string> args = {"web",    "build",     "--settings", dir / "settings.json",
                                         "--page", dir / "page"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunInProcess(args);
    }

    testing::TempDir dir;
};

TEST_F(WebBuildTest, RefusesBeforeWritingAnything) {
    fs::create_directories(dir.path() / "full");
    std::ofstream(dir / "full/notes.txt") << "mine";
    std::ofstream(dir / "file") << "not a folder";
    fs::create_directories(dir.path() / "bare");
    std::ofstream(dir / "bare/index.html") << "no wasm";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string problem;
        std::string settings = {};  // replaces the fixture's settings file when given
    };
    const std::string out = dir / "out";
    const std::vector<Case> cases = {
        {"no OUT",
         {"web", "build", "--settings", dir / "settings.json"},
         kExitUsage,
         "build needs one OUT folder"},
        {"no settings", {"web", "build", out}, kExitUsage, "--settings FILE is required"},
        {"no subcommand", {"web"}, kExitUsage, "build?"},
        {"an ftp address",
         {out, "--url", "ftp://museum.example.org/"},
         kExitUsage,
         "is not an http or https"},
        {"no scheme", {out, "--url", "museum.example.org/ar"}, kExitUsage, "is not an http or https"},
        {"a script", {out, "--url", "javascript:alert(1)"}, kExitUsage, "is not an http or https"},
        {"no host", {out, "--url", "https:///ar/"}, kExitUsage, "has no host"},
        {"only a port", {out, "--url", "https://:8443/"}, kExitUsage, "has no host"},
        {"a password",
         {out, "--url", "https://editor:secret@museum.example.org/"},
         kExitUsage,
         "user and password"},
        {"a bad port",
         {out, "--url", "https://museum.example.org:99999/"},
         kExitUsage,
         "port from 1 to 65535"},
        {"a space",
         {out, "--url", "https://museum example.org/"},
         kExitUsage,
         "space or a control character"},
        {"a page folder that is not there",
         {out, "--page", dir / "missing"},
         kExitFailure,
         "is not a folder"},
        {"a page folder without the viewer",
         {out, "--page", dir / "bare"},
         kExitFailure,
         "is not a built web page: it has no sheetlens.wasm"},
        {"OUT holds files", {dir / "full"}, kExitFailure, "is not empty: give --force"},
        {"OUT is a file", {dir / "file"}, kExitFailure, "is not a folder"},
        {"a setting the viewer does not know",
         {out},
         kExitFailure,
         "unknown setting 'app.colour'",
         R"({"app": {"colour": "red"}})"},
        {"a sheet service with a password",
         {out},
         kExitFailure,
         "GetSpreadsheetData.SpreadsheetService: the address "
         "holds a user and password",
         R"({"GetSpreadsheetData": {"SpreadsheetService": "https://u:p@sheets.example.org"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.settings.empty()) {
            Settings(c.settings);
        }
        const bool own = c.args.front() == "web";
        const CommandRun run = own ? RunInProcess(c.args) : Build(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.problem));
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(ReadFileText(dir / "full/notes.txt"), "mine");
        EXPECT_FALSE(fs::exists(dir / "full/settings.json"));
    }
}

TEST_F(WebBuildTest, AcceptsEveryHttpAddressWithAHost) {
    for (const char* url :
         {"https://museum.example.org", "http://127.0.0.1:18600/ar/index.html?room=3#top",
          "HTTPS://Museum.Example.org/", "https://[::1]:8443/", "https://xn--mnchen-3ya.de/a"}) {
        EXPECT_TRUE(CheckPageUrl(url)) << url << ": " << CheckPageUrl(url).error();
    }
}

TEST_F(WebBuildTest, WritesThePageItsSettingsAndACodeThatReadsAsTheAddress) {
    const CommandRun run = Build({dir / "out", "--url", kUrl});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_THAT(run.out, HasSubstr("web page written to " + (dir / "out")));
    std::vector<std::string> written;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "out")) {
        written.push_back(entry.path().filename().string());
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"DejaVuSans.ttf", "fonts", "icon-192.png", "index.html",
                                                 "manifest.webmanifest", "qr.png", "settings.json",
                                                 "sheetlens.js", "sheetlens.wasm"}));
    EXPECT_EQ(ReadFileText(dir / "out/sheetlens.wasm"), "page file sheetlens.wasm");
    // The fonts for every script go with the page; nothing else of that folder does.
    std::vector<std::string> fonts;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "out/fonts")) {
        fonts.push_back(entry.path().filename().string());
    }
    std::sort(fonts.begin(), fonts.end());
    EXPECT_EQ(fonts, (std::vector<std::string>{"NotoSansThai-Regular.ttf", "fonts.json"}));
    EXPECT_EQ(ReadFileText(dir / "out/fonts/fonts.json"), "page file fonts/fonts.json");

    const nlohmann::json settings = nlohmann::json::parse(ReadFileText(dir / "out/settings.json"));
    EXPECT_EQ(settings["GetSpreadsheetData"],
              nlohmann::json::parse(R"({"SpreadsheetService": "https://sheets.example.org",
                  "Marker_SpreadsheetKey": "markers", "Category_SpreadsheetKey": "categories"})"));
    EXPECT_EQ(settings["mailto"]["FeedbackAddress"], "visits@museum.example.org");
    EXPECT_FALSE(settings.contains("CatalogWatch"));
    std::vector<std::string> appKeys;
    for (const auto& item : settings["app"].items()) {
        appKeys.push_back(item.key());
    }
    EXPECT_EQ(appKeys,
              (std::vector<std::string>{"downloadLimits", "maxPictureMegapixels", "maxTrackedTargets",
                                        "packageLimits", "targetDatabase", "videoLoop", "videoVolume"}));
    EXPECT_EQ(settings["app"]["downloadLimits"]["pictures"]["maxBytes"], 1048576);
    for (const char* local : {"app.dataDirectory", "app.galleryDirectory", "app.microphone",
                              "app.videoLinkResolver", "app.screen", "app.randomSeed", "app.network",
                              "CatalogWatch", "GetSpreadsheetData.ReadLocalFromFile"}) {
        EXPECT_THAT(run.out, HasSubstr(local));
    }

    const cv::Mat code = cv::imread(dir / "out/qr.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(code.cols, code.rows);
    // Version 3 at least for this address (29 modules), inside a quiet zone of 4, 10 pixels a module.
    EXPECT_EQ(code.cols % 10, 0);
    EXPECT_GE(code.cols, (29 + 8) * 10);
    EXPECT_EQ(code.at<std::uint8_t>(5, 5), 255) << "the quiet zone is light";
    EXPECT_EQ(code.at<std::uint8_t>(45, 45), 0) << "the finder pattern starts after the quiet zone";
    std::vector<cv::Point2f> corners;
    ASSERT_TRUE(cv::QRCodeDetector().detect(code, corners));
    ASSERT_EQ(corners.size(), 4U);
    EXPECT_NEAR(corners[0].x, 40, 2) << "the code starts after the quiet zone";
    EXPECT_NEAR(corners[0].y, 40, 2);
    EXPECT_EQ(ReadQrCodes(code), std::vector<std::string>{kUrl});
}

TEST_F(WebBuildTest, ForceWritesIntoAFolderWithFilesReplacingOnlyThePages) {
    fs::create_directories(dir.path() / "out");
    std::ofstream(dir / "out/README.txt") << "the museum's own";
    std::ofstream(dir / "out/index.html") << "an older page";
    std::ofstream(dir / "out/qr.png") << "an older code";
    const CommandRun run = Build({dir / "out", "--force"});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(ReadFileText(dir / "out/index.html"), "page file index.html");
    EXPECT_EQ(ReadFileText(dir / "out/README.txt"), "the museum's own");
    EXPECT_EQ(ReadFileText(dir / "out/qr.png"), "an older code") << "without --url the code is not written";
    EXPECT_TRUE(nlohmann::json::parse(ReadFileText(dir / "out/settings.json")).is_object());
}

}  // namespace
}  // namespace sheetlens
