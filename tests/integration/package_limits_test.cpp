// The model-package limits of the settings file reach the viewer's package cache, through the desktop
// assembly and the package module.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/desktop/desktop_platform.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "settings.h"
#include "support/asset_package_builder.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

namespace testing = ::sheetlens::testing;
using ::testing::HasSubstr;

// Follows a limit from the settings file to the place where it takes effect. For each case a
// settings file is written, read and parsed, a desktop platform is made from the resulting recipe,
// and the same package is requested from a local server. The outcome is judged by the load's
// success, its error text and whether the package was kept in the cache. No engine runs here, so
// the test pumps the downloads and the package loader itself.
TEST(PackageLimitsTest, TheViewersCacheRefusesAPackageOverTheTextureBytesTheSettingsAllow) {
    // One 4x4 texture: 64 bytes decoded.
    Image picture{4, 4, PixelFormat::Rgba8, {}};
    picture.pixels.assign(4 * 4 * 4, 200);
    const testing::GridModel grid{8, "Root", PngJpegPictureCodec().EncodePng(picture).value()};
    const testing::Bytes archive = testing::ZipArchive({{"Model.glb", testing::GridGlb(grid)}});
    testing::LocalHttpServer server;
    server.ServeBody("/Model.zip", std::string(archive.begin(), archive.end()));

    // The picture takes 4 * 4 * 4 = 64 bytes, so a limit of 64 is just enough and 63 is one byte
    // short; the first case leaves the limit unset.
    const struct {
        const char* limits;
        const char* error;
    } cases[] = {
        {R"({})", ""},
        {R"({"maxTextureBytes": 64})", ""},
        {R"({"maxTextureBytes": 63})", "its textures decode to more than the 63 bytes an asset may take"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.limits);
        // A new data directory for each case means an empty cache; otherwise a package kept by an
        // earlier case could be found there without a download.
        const testing::TempDir dir;
        const std::string data = (dir.path() / "data").string();
        std::ofstream(dir.path() / "settings.json")
            << R"({"app": {"network": "on", "dataDirectory": ")" << data << R"(", "packageLimits": )"
            << test.limits << "}}";
        Result<nlohmann::json> file = ReadSettingsFile((dir.path() / "settings.json").string());
        ASSERT_TRUE(file) << file.error();
        Result<AppSettings> app = ParseAppSettings(*file);
        ASSERT_TRUE(app) << app.error();
        Result<Platform> platform = MakeDesktopPlatform(app->recipe);
        ASSERT_TRUE(platform) << platform.error();

        const std::string url = server.Url("/Model.zip");
        auto load = platform->assetPackages->LoadFromCacheOrDownload(url, 1);
        // Downloads are pumped first, so that the package loader can pick up a finished transfer
        // in the same round. The bound of 2000 rounds, at least 2 seconds, turns a stuck load into
        // a failed assertion.
        for (int i = 0; i < 2000 && !load->IsDone(); ++i) {
            platform->downloads->Pump();
            platform->assetPackages->Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(load->IsDone());
        const bool refused = *test.error != '\0';
        EXPECT_EQ(load->Succeeded(), !refused) << load->ErrorText();
        EXPECT_THAT(load->ErrorText(), HasSubstr(test.error));
        // Only a package that passes is kept.
        EXPECT_EQ(platform->assetPackages->IsCached(url, 1), !refused);
    }
}

}  // namespace
}  // namespace sheetlens
