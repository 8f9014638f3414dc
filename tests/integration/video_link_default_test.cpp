// The viewer's video link resolver when the settings name none: the shipped script where yt-dlp is
// on the PATH, and a line for the debug log where it is not.

#include <cstdlib>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/desktop/desktop_platform.h"
#include "settings.h"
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
    settings.recipe.dataDirectory = dir / "data";
    std::vector<std::string> notices;
    settings.recipe.onError = [](std::string_view line) { ADD_FAILURE() << line; };
    settings.recipe.onNotice = [&notices](std::string_view line) { notices.emplace_back(line); };
    {
        const ScopedPath path(std::string(SHEETLENS_FIXTURES) + "/resolver/bin:/usr/bin:/bin");
        Result<Platform> made = MakeDesktopPlatform(settings.recipe);
        ASSERT_TRUE(made) << made.error();
        EXPECT_NE(made->videoLinkResolver, nullptr);
        EXPECT_THAT(notices, IsEmpty());
    }
    {
        const ScopedPath path("/nonexistent");
        Result<Platform> made = MakeDesktopPlatform(settings.recipe);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made->videoLinkResolver, nullptr);
        EXPECT_THAT(notices, ElementsAre(HasSubstr("yt-dlp is not on the PATH")));
    }
    // Named in the settings, an empty list turns resolution off without a word.
    notices.clear();
    settings.recipe.videoLinkResolver = std::vector<std::string>{};
    const ScopedPath path("/nonexistent");
    Result<Platform> off = MakeDesktopPlatform(settings.recipe);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(off->videoLinkResolver, nullptr);
    EXPECT_THAT(notices, IsEmpty());
}

}  // namespace
}  // namespace sheetlens
