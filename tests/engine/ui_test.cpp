/*
 * Checks button clicks and plain widget state on the engine fixture's in-memory objects. The click
 * test turns off one condition at a time, so each refusal has a single cause.
 */
#include <gtest/gtest.h>

#include "engine/ui.h"
#include "support/engine_fixture.h"

namespace sheetlens {
namespace {

class UiTest : public testing::EngineTest {};

TEST_F(UiTest, AButtonClickRunsItsListenersOnlyWhenItCanBeClicked) {
    auto& panel = engine.CreateUiObject("Panel");
    auto& object = engine.CreateUiObject("RetryButton", &panel);
    auto& button = object.AddComponent<Button>();
    int clicks = 0;
    button.AddListener([&clicks] { ++clicks; });
    button.AddListener([&button, &clicks] {
        ++clicks;
        button.AddListener([] {});  // added during a click: not part of this click
    });

    EXPECT_TRUE(ClickButton(engine, "RetryButton"));
    EXPECT_EQ(clicks, 2);
    // Two listeners ran but three are now held: the one added during the click would first run on
    // the next.
    EXPECT_EQ(button.listenerCount(), 3U);

    button.interactable = false;
    EXPECT_FALSE(ClickButton(engine, "RetryButton"));
    button.interactable = true;
    // The button itself stays interactable here; only its parent is switched off, so the refusal
    // comes from the hierarchy.
    panel.SetActive(false);
    EXPECT_FALSE(ClickButton(engine, "RetryButton"));
    EXPECT_FALSE(button.Click());
    EXPECT_EQ(clicks, 2);
}

TEST_F(UiTest, WidgetsHoldTheirState) {
    auto& object = engine.CreateUiObject("Loader");
    auto& bar = object.AddComponent<ProgressBar>();
    bar.SetValue(1.5F);
    EXPECT_EQ(bar.value(), 1.0F);
    bar.SetValue(-1);
    EXPECT_EQ(bar.value(), 0.0F);

    auto texture = std::make_shared<Texture>();
    // RGBA8 takes 4 bytes a pixel, so 4 x 2 pixels need exactly the 32 bytes given.
    texture->Replace(Image{4, 2, PixelFormat::Rgba8, std::vector<std::uint8_t>(32)});
    const auto picture = Picture::FromTexture(texture);
    EXPECT_EQ(picture->rect, glm::vec4(0, 0, 4, 2));
    EXPECT_EQ(picture->pixelsPerUnit, 100);
    EXPECT_EQ(texture->revision, 1U);

    ASSERT_NE(object.rectTransform(), nullptr);
    object.rectTransform()->SetAnchoredPosition3D(glm::vec3(1, 2, 3));
    EXPECT_EQ(object.transform().localPosition, glm::vec3(1, 2, 3));
}

}  // namespace
}  // namespace sheetlens
