// The viewer's video link resolver when the settings name none: the shipped script where yt-dlp is
// on the PATH, and a line for the debug log where it is not.

#include <cstdlib>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_platform.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// PATH for the scope.
class ScopedPath {
  public:
    explicit ScopedPath(const std::string& value) {
        if (const char* old = std::getenv("PATH")) {
            m_old = old;
        }
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() {
        if (m_old) {
            setenv("PATH", m_old->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

  private:
    std::optional<std::string> m_old;
};

TEST(VideoLinkDefaultTest, TheShippedResolverIsUsedWhereYtDlpIsOnThePathAndTheLogSaysWhenItIsNot) {
    testing::TempDir dir;
    AppSettings settings;
    settings.dataDirectory = dir / "data";
    {
        const ScopedPath path(std::string(SHEETLENS_FIXTURES) + "/resolver/bin:/usr/bin:/bin");
        Result<AppPlatform> made =
            MakeAppPlatform(settings, [](std::string_view line) { ADD_FAILURE() << line; });
        ASSERT_TRUE(made) << made.error();
        EXPECT_NE(made->platform.videoLinkResolver, nullptr);
        EXPECT_THAT(made->notices, IsEmpty());
    }
    {
        const ScopedPath path("/nonexistent");
        Result<AppPlatform> made =
            MakeAppPlatform(settings, [](std::string_view line) { ADD_FAILURE() << line; });
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made->platform.videoLinkResolver, nullptr);
        EXPECT_THAT(made->notices, ElementsAre(HasSubstr("yt-dlp is not on the PATH")));
    }
    // Named in the settings, an empty list turns resolution off without a word.
    settings.videoLinkResolverGiven = true;
    const ScopedPath path("/nonexistent");
    Result<AppPlatform> off = MakeAppPlatform(settings, [](std::string_view line) { ADD_FAILURE() << line; });
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(off->platform.videoLinkResolver, nullptr);
    EXPECT_THAT(off->notices, IsEmpty());
}

}  // namespace
}  // namespace sheetlens
