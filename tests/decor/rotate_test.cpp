// Rotate: a spin about the world vertical axis at 100 degrees a second, keeping the tilt.

#include <gtest/gtest.h>

#include "decor/rotate.h"
#include "engine/math.h"
#include "support/engine_fixture.h"

namespace sheetlens {
namespace {

class RotateTest : public testing::EngineTest {
  protected:
    // Builds and loads a scene with one spinning object. The returned reference is valid only
    // until the scene is unloaded, so each start tilt needs a new call.
    Transform& Spinner(const glm::vec3& start) {
        engine.RegisterScene("Spin", [start](Engine& e) {
            SceneObject& object = e.CreateObject("Spinner");
            object.transform().SetEulerAngles(start);
            object.AddComponent<Rotate>();
        });
        engine.LoadScene("Spin");
        return engine.Find("Spinner")->transform();
    }
};

TEST_F(RotateTest, OneFullTurnIn3Point6SecondsKeepingTheTilt) {
    for (const glm::vec3 start :
         {glm::vec3(0, 0, 0), glm::vec3(20, 30, 0), glm::vec3(0, 0, 15), glm::vec3(-35, 10, 40)}) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<float>{start.x, start.y, start.z}));
        Transform& spinner = Spinner(start);
        const glm::quat initial = spinner.rotation();
        // At 100 degrees a second, 54 frames of 1/60 second are 0.9 seconds and 90 degrees; 216
        // frames make the full 360.
        Step(54);  // a quarter turn
        EXPECT_LT(AngleDegrees(spinner.rotation(), EulerDegrees(start + glm::vec3(0, 90, 0))), 0.1F);
        Step(216 - 54);
        EXPECT_LT(AngleDegrees(spinner.rotation(), initial), 0.1F);  // float acos resolves ~0.05 degrees
        engine.UnloadScene();
    }
}

TEST_F(RotateTest, APausedLoopStopsTheSpinWithoutAJump) {
    Transform& spinner = Spinner(glm::vec3(10, 0, 0));
    Step(6);
    const glm::quat before = spinner.rotation();
    // Frames of zero length must add nothing, and the next normal frame turns by its own 100 / 60
    // degrees without catching up.
    Step(30, 0.0);
    EXPECT_LT(AngleDegrees(spinner.rotation(), before), 1e-4F);
    Step(1);
    EXPECT_NEAR(AngleDegrees(spinner.rotation(), before), 100.0F / 60, 1e-3F);
}

TEST_F(RotateTest, TheStepAfterAHundredHoursEqualsTheFirst) {
    Transform& spinner = Spinner(glm::vec3(0));
    Step(1);  // set-up; the first step
    const float first = AngleDegrees(spinner.rotation(), glm::quat(1, 0, 0, 0));
    // Adds 36,000,000 degrees, exactly 100,000 turns. An angle summed up in a float would be lost
    // here: near that size neighbouring values are 4 apart, so a step of 1.67 degrees would
    // vanish.
    Step(100 * 3600, 1.0);
    const glm::quat before = spinner.rotation();
    Step(1);
    EXPECT_NEAR(AngleDegrees(spinner.rotation(), before), first, 1e-3F);
    EXPECT_NEAR(first, 100.0F / 60, 1e-3F);
}

}  // namespace
}  // namespace sheetlens
