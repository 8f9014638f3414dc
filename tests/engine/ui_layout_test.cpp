#include <functional>
#include <string>
#include <vector>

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

// A list far longer than its view: the layout walks only what can show, and what it leaves out is
// still reached by name and comes back into view when scrolled to.
class LongListTest : public UiLayoutTest {
  protected:
    static constexpr int kItems = 1000;

    LongListTest() {
        list = &Object("List", canvas, {360, 300}, {400, 400});  // y 100 .. 500
        list->AddComponent<LayoutRect>().spacing = 20;
        scroll = &list->AddComponent<ScrollRect>();
        for (int i = 0; i < kItems; ++i) {
            Button& item = ButtonAtPlace("", list, {0, 0}, clicks[i]);
            item.gameObject().SetName("Item" + std::to_string(i));
            item.gameObject().rectTransform()->sizeDelta = {0, 100};
            // A title hanging into the gap under its item, as on the category list.
            SceneObject& title = Object("Title", &item.gameObject(), {0, 0}, {300, 20});
            title.rectTransform()->anchorMin = title.rectTransform()->anchorMax = {0.5F, 0};
            title.rectTransform()->pivot = {0.5F, 1};
            title.rectTransform()->SetAnchoredPosition({0, 0});
            title.AddComponent<Label>().text = std::to_string(i);
        }
    }
    // The names laid out, in order.
    std::vector<std::string> Shown() {
        std::vector<std::string> names;
        for (const LaidOutObject& at : LayOutCanvas(*canvas, {720, 1280})) {
            if (at.object->parent() == list) {
                names.push_back(at.object->name());
            } else if (at.object->name() == "Title") {
                names.push_back(at.object->parent()->name() + ".Title");
            }
        }
        return names;
    }

    SceneObject* list = nullptr;
    ScrollRect* scroll = nullptr;
    int clicks[kItems] = {};
};

using Names = std::vector<std::string>;

TEST_F(LongListTest, OnlyItemsInViewAreLaidOutAndScrollingBringsOthersIn) {
    // Items are 120 apart: 0 to 3 meet the 400-pixel view, and item 3's title too.
    EXPECT_EQ(Shown(), (Names{"Item0", "Item0.Title", "Item1", "Item1.Title", "Item2", "Item2.Title", "Item3",
                              "Item3.Title"}));
    EXPECT_FLOAT_EQ(scroll->contentHeight, kItems * 120 - 20);

    // Item 500 starts at 60,000: scrolled to 59,990 its top edge is 10 below the view's.
    scroll->Scroll(59990);
    EXPECT_EQ(Shown(), (Names{"Item499", "Item499.Title", "Item500", "Item500.Title", "Item501",
                              "Item501.Title", "Item502", "Item502.Title", "Item503", "Item503.Title"}));
    EXPECT_TRUE(Click({360, 150}));
    EXPECT_EQ(clicks[500], 1);

    // An item above the view whose title hangs into it is laid out with its title.
    scroll->Scroll(105 - 59990);  // item 0 ends 5 above the view, its title reaches 15 into it
    const Names shown = Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Item0");
    EXPECT_EQ(shown[1], "Item0.Title");

    // Off screen, an item is still clicked by name.
    EXPECT_TRUE(ClickButton(engine, "Item900"));
    EXPECT_EQ(clicks[900], 1);
}

TEST_F(LongListTest, ItemsShownHiddenMovedAddedOrResizedAreLaidOutAgain) {
    Shown();
    struct Case {
        const char* change;
        std::function<void()> make;
        Names items;  // laid out afterwards
    };
    const Case cases[] = {
        {"item 0 hidden",
         [this] { list->FindChild("Item0")->SetActive(false); },
         {"Item1", "Item2", "Item3", "Item4"}},
        {"item 0 shown",
         [this] { list->FindChild("Item0")->SetActive(true); },
         {"Item0", "Item1", "Item2", "Item3"}},
        {"item 0 moved to the end",
         [this] {
             SceneObject* first = list->FindChild("Item0");
             first->SetParent(nullptr);
             first->SetParent(list);
         },
         {"Item1", "Item2", "Item3", "Item4"}},
        {"an item added at the end, scrolled to",
         [this] {
             engine.CreateUiObject("Item1000", list);
             Shown();
             scroll->Scroll(1e9F);
         },
         {"Item998", "Item999", "Item0", "Item1000"}},
        {"back at the top, item 2 grown and marked",
         [this] {
             scroll->Scroll(-1e9F);
             SceneObject* item = list->FindChild("Item2");
             item->rectTransform()->sizeDelta.y = 1000;
             item->MarkChanged();
         },
         {"Item1", "Item2"}},
        {"item 1's title hung 500 lower and marked, scrolled past item 1",
         [this] {
             SceneObject* title = list->FindChild("Item1")->FindChild("Title");
             title->rectTransform()->SetAnchoredPosition({0, -500});
             title->MarkChanged();
             scroll->Scroll(300);
         },
         {"Item1", "Item2"}},
    };
    for (const Case& c : cases) {
        c.make();
        Names items;
        for (const std::string& name : Shown()) {
            if (!name.ends_with(".Title")) {
                items.push_back(name);
            }
        }
        EXPECT_EQ(items, c.items) << c.change;
    }
}

}  // namespace
}  // namespace sheetlens
