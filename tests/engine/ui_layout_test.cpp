#include <gtest/gtest.h>

#include "engine/ui.h"
#include "engine/ui_layout.h"
#include "support/engine_fixture.h"

namespace sheetlens {
namespace {

// A reference-size canvas drawn on a screen of the same size, so reference pixels are screen pixels
// (y down on the screen, y up in anchored positions).
class UiLayoutTest : public testing::EngineTest {
  protected:
    UiLayoutTest() {
        canvas = &engine.CreateUiObject("Canvas");
        canvas->AddComponent<Canvas>();
    }
    SceneObject& Object(const char* name, SceneObject* parent, glm::vec2 centre, glm::vec2 size) {
        SceneObject& object = engine.CreateUiObject(name, parent);
        RectTransform& rect = *object.rectTransform();
        // Anchored at the parent's top-left corner; `centre` in screen-like coordinates (y down).
        rect.anchorMin = rect.anchorMax = glm::vec2(0, 1);
        rect.SetAnchoredPosition({centre.x, -centre.y});
        rect.sizeDelta = size;
        return object;
    }
    Button& ButtonAtPlace(const char* name, SceneObject* parent, glm::vec2 centre, int& clicks) {
        Button& button = Object(name, parent, centre, {100, 50}).AddComponent<Button>();
        button.AddListener([&clicks] { ++clicks; });
        return button;
    }
    bool Click(glm::vec2 point) { return ClickAt(*canvas, {720, 1280}, point); }

    SceneObject* canvas = nullptr;
};

TEST_F(UiLayoutTest, AClickReachesOnlyTheTopmostActiveInteractableButton) {
    int open = 0;
    int covered = 0;
    int hidden = 0;
    int disabled = 0;
    ButtonAtPlace("Open", canvas, {100, 100}, open);
    // The label on a button catches nothing itself: the click goes through to the button.
    Object("Caption", &ButtonAtPlace("Covered", canvas, {300, 100}, covered).gameObject(), {50, 25},
           {100, 50})
        .AddComponent<Label>();
    Object("Backdrop", canvas, {300, 100}, {200, 200}).AddComponent<ImageView>();
    SceneObject& panel = Object("HiddenPanel", canvas, {500, 100}, {200, 200});
    ButtonAtPlace("Hidden", &panel, {100, 100}, hidden);
    panel.SetActive(false);
    ButtonAtPlace("Disabled", canvas, {100, 300}, disabled).interactable = false;
    int labelled = 0;
    Object("Caption", &ButtonAtPlace("Labelled", canvas, {300, 300}, labelled).gameObject(), {50, 25},
           {100, 50})
        .AddComponent<Label>();

    struct Case {
        glm::vec2 point;
        bool clicked;
        const int* counter;
    };
    const Case cases[] = {
        {{100, 100}, true, &open},     {{140, 120}, true, &open},    {{151, 100}, false, &open},
        {{300, 100}, false, &covered}, {{500, 100}, false, &hidden}, {{100, 300}, false, &disabled},
        {{300, 300}, true, &labelled}, {{600, 900}, false, nullptr},
    };
    for (const Case& c : cases) {
        const int before = c.counter != nullptr ? *c.counter : 0;
        EXPECT_EQ(Click(c.point), c.clicked) << c.point.x << "," << c.point.y;
        if (c.counter != nullptr) {
            EXPECT_EQ(*c.counter, before + (c.clicked ? 1 : 0)) << c.point.x << "," << c.point.y;
        }
    }
}

TEST_F(UiLayoutTest, APortraitCanvasIsLetterboxedOnALandscapeScreen) {
    SceneObject& full = engine.CreateUiObject("Full", canvas);
    full.rectTransform()->anchorMin = {0, 0};
    full.rectTransform()->anchorMax = {1, 1};
    full.rectTransform()->sizeDelta = {0, 0};
    const auto laidOut = LayOutCanvas(*canvas, {1280, 720});
    ASSERT_EQ(laidOut.size(), 2U);
    const UiRect rect = laidOut[1].rect;
    EXPECT_FLOAT_EQ(rect.height, 720);
    EXPECT_FLOAT_EQ(rect.width, 405);
    EXPECT_FLOAT_EQ(rect.x, (1280 - 405) / 2.0F);
    EXPECT_FLOAT_EQ(rect.y, 0);
}

TEST_F(UiLayoutTest, AScrolledListMovesItsItemsAndClipsThoseOutsideIt) {
    SceneObject& list = Object("List", canvas, {360, 300}, {400, 400});  // y 100 .. 500
    list.AddComponent<LayoutRect>().spacing = 0;
    auto& scroll = list.AddComponent<ScrollRect>();
    int clicks[6] = {};
    for (int i = 0; i < 6; ++i) {
        Button& item = ButtonAtPlace("Item", &list, {0, 0}, clicks[i]);
        item.gameObject().rectTransform()->sizeDelta = {0, 100};
    }
    EXPECT_TRUE(Click({360, 150}));
    EXPECT_EQ(clicks[0], 1);
    // Item 4 lies below the list's bottom edge: clipped, so it gets nothing.
    EXPECT_FALSE(Click({360, 550}));
    EXPECT_TRUE(ScrollAt(*canvas, {720, 1280}, {360, 300}, 150));
    EXPECT_FLOAT_EQ(scroll.offset, 150);
    EXPECT_TRUE(Click({360, 120}));
    EXPECT_EQ(clicks[1], 1);
    // The offset stops where the last item meets the bottom edge.
    ScrollAt(*canvas, {720, 1280}, {360, 300}, 10000);
    EXPECT_FLOAT_EQ(scroll.offset, 200);
    ScrollAt(*canvas, {720, 1280}, {360, 300}, -10000);
    EXPECT_FLOAT_EQ(scroll.offset, 0);
}

}  // namespace
}  // namespace sheetlens
