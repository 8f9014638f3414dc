// The SDL window following the device's screen settings, in an off-screen SDL window (skipped where
// none can be opened).

#include <cstdlib>
#include <optional>
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/desktop/window/sdl_window.h"
#include "support/scoped_env.h"

namespace sheetlens {
namespace {

TEST(SdlWindowTest, TakesTheLockedOrientationsAspectAndHoldsTheScreenSaverOff) {
    // SDL chooses its video driver when video starts, so this has to come before Open.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    auto opened = SdlWindow::Open("window test", {360, 640});
    if (!opened) {
        GTEST_SKIP() << opened.error();
    }
    SdlWindow& window = **opened;
    struct Case {
        std::optional<ScreenOrientation> locked;
        bool holdScreenSaverOff;
        ScreenSize size;
    };
    // The rows share one window and their order matters: each starts from the state left by the
    // one before. The last two lock no orientation and expect the size of the portrait rows above
    // them.
    const Case cases[] = {
        {ScreenOrientation::LandscapeLeft, true, {640, 360}},
        {ScreenOrientation::LandscapeLeft, true, {640, 360}},  // applied once, not turned back
        {ScreenOrientation::LandscapeRight, false, {640, 360}},
        {ScreenOrientation::Portrait, true, {360, 640}},
        {ScreenOrientation::PortraitUpsideDown, false, {360, 640}},
        {ScreenOrientation::AutoRotation, true, {360, 640}},
        {std::nullopt, false, {360, 640}},
    };
    for (const Case& c : cases) {
        window.ApplyScreenSettings(c.locked, c.holdScreenSaverOff);
        const int locked = c.locked ? static_cast<int>(*c.locked) : -1;
        EXPECT_EQ(window.DrawableSize(), c.size) << "locked " << locked;
        // Compares two yes-or-no values, so the screen saver must be off when asked for and on
        // again when not.
        EXPECT_EQ(SDL_IsScreenSaverEnabled() == SDL_FALSE, c.holdScreenSaverOff) << "locked " << locked;
    }
}

using testing::ScopedEnv;

TEST(SdlWindowTest, WithoutADisplayNoWindowOpensUnlessTheOffscreenDriverIsAskedFor) {
    const ScopedEnv display("DISPLAY", nullptr);
    const ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    {
        // Cleared only within this block, so that the first attempt has neither a display nor a
        // named driver; the second attempt below differs from it by the driver alone.
        const ScopedEnv driver("SDL_VIDEODRIVER", nullptr);
        auto opened = SdlWindow::Open("window test", {360, 640});
        // Where SDL can draw straight to the console, a window opens after all and the error
        // cannot be tested.
        if (opened) {
            GTEST_SKIP() << "this machine shows windows without a display server (a console driver)";
        }
        EXPECT_NE(opened.error().find("no display to show a window on"), std::string::npos) << opened.error();
    }
    const ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    auto asked = SdlWindow::Open("window test", {360, 640});
    EXPECT_TRUE(asked) << asked.error();
}

}  // namespace
}  // namespace sheetlens
