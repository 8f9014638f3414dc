#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "presentation/parse_data.h"
#include "support/engine_fixture.h"
#include "tracking/image_target_controller.h"

namespace sheetlens {
namespace {

class NullTracker final : public ImageTracker {
  protected:
    bool AddTarget(const ImageTarget& /*target*/) override { return true; }
    bool RemoveTarget(const ImageTarget& /*target*/) override { return true; }
    std::vector<TrackedTarget> DetectTargets() override { return {}; }
};

class ImageTargetControllerTest : public testing::EngineTest {
  protected:
    parseData& Dispatch() {
        auto& object = engine.CreateObject("Dispatch");
        auto& dispatch = object.AddComponent<parseData>();
        dispatch.SetEnabled(false);  // found, never started
        return dispatch;
    }
};

TEST_F(ImageTargetControllerTest, ACloneCarriesTheDesignerSettingsAndNoEngineState) {
    NullTracker tracker;
    auto& prefab = engine.CreateTemplate("ImageTarget");
    auto& original = prefab.AddComponent<ImageTargetController>();
    original.TargetName = "poster.jpg";
    original.TargetPath = "/data/poster.jpg";
    original.TargetSize = 2.5F;
    original.Type = TargetPathKind::Absolute;
    original.ImageTracker = &tracker;
    original.targetType = TargetType::LocalTargetData;
    original.xFlip = true;
    original.target = ImageTarget{};
    original.target->runtimeId = 7;
    original.targetImage = std::make_shared<const Image>();
    original.parseData = &Dispatch();

    const auto* clone = engine.Instantiate(prefab).GetComponent<ImageTargetController>();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->TargetName, "poster.jpg");
    EXPECT_EQ(clone->TargetPath, "/data/poster.jpg");
    EXPECT_EQ(clone->TargetSize, 2.5F);
    EXPECT_EQ(clone->Type, TargetPathKind::Absolute);
    EXPECT_EQ(clone->ImageTracker, &tracker);
    EXPECT_EQ(clone->targetType, TargetType::LocalTargetData);
    EXPECT_TRUE(clone->xFlip);
    EXPECT_FALSE(clone->target.has_value());
    EXPECT_EQ(clone->Target(), nullptr);
    EXPECT_EQ(clone->targetImage, nullptr);
    EXPECT_EQ(clone->parseData, nullptr);
    EXPECT_FALSE(clone->Tracked());
}

TEST_F(ImageTargetControllerTest, SetUpFindsDispatchAndSwitchesEveryDirectChildOff) {
    parseData& dispatch = Dispatch();
    auto& target = engine.CreateObject("poster");
    auto& controller = target.AddComponent<ImageTargetController>();
    auto& picture = engine.CreateObject("Picture", &target);
    auto& frame = engine.CreateObject("Frame", &picture);
    auto& hidden = engine.CreateObject("Hidden", &target);
    hidden.SetActive(false);

    Step();
    EXPECT_EQ(controller.parseData, &dispatch);
    EXPECT_TRUE(target.activeSelf());
    EXPECT_FALSE(picture.activeSelf());
    EXPECT_FALSE(hidden.activeSelf());
    EXPECT_TRUE(frame.activeSelf());  // only direct children are switched
    EXPECT_FALSE(frame.activeInHierarchy());
}

}  // namespace
}  // namespace sheetlens
