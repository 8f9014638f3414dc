/*
 * Pins down the conventions of the engine's rotation and movement helpers, then shows them at work
 * through a parent and child transform. Rotations are compared by turning known vectors or by the
 * angle between two quaternions, since different Euler triples can mean the same rotation. Only
 * the transform test needs the fixture's engine; the others call free functions or a seeded
 * generator.
 */
#include <gtest/gtest.h>

#include "engine/math.h"
#include "engine/random.h"
#include "support/engine_fixture.h"

namespace sheetlens {
namespace {

void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-4F) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(MathTest, EulerAnglesTurnAboutZThenXThenY) {
    // z first: (1,0,0) about Z by 90 gives (0,1,0); then X by 90 takes that to (0,0,1); then Y by 90
    // takes (0,0,1) to (1,0,0).
    const glm::quat q = EulerDegrees(90, 90, 90);
    ExpectNear(q * glm::vec3(1, 0, 0), glm::vec3(1, 0, 0));
    ExpectNear(EulerDegrees(0, 90, 0) * glm::vec3(0, 0, 1), glm::vec3(1, 0, 0));
    ExpectNear(EulerDegrees(90, 0, 0) * glm::vec3(0, 0, 1), glm::vec3(0, -1, 0));
    ExpectNear(EulerDegrees(0, 0, 90) * glm::vec3(1, 0, 0), glm::vec3(0, 1, 0));
}

TEST(MathTest, EulerAnglesRoundTripIntoZeroTo360) {
    const glm::vec3 cases[] = {{10, 20, 30}, {-30, 45, 170}, {80, 350, 5}, {0, 0, 0}, {-90, 12, 0}};
    for (const glm::vec3& angles : cases) {
        const glm::quat q = EulerDegrees(angles);
        const glm::vec3 back = ToEulerDegrees(q);
        // Compares rotations, not angles: -30 may come back as 330, and with X at -90 the Y and Z
        // turns share one axis, so 12 and 0 need not come back as given.
        EXPECT_LT(AngleDegrees(EulerDegrees(back), q), 1e-2F)
            << angles.x << " " << angles.y << " " << angles.z;
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(back[i], 0);
            EXPECT_LT(back[i], 360);
        }
    }
}

TEST(MathTest, LookRotationPointsForwardAtTheTarget) {
    const glm::vec3 direction = glm::normalize(glm::vec3(1, 1, 1));
    ExpectNear(LookRotation(direction) * glm::vec3(0, 0, 1), direction);
    EXPECT_LT(AngleDegrees(LookRotation(glm::vec3(0, 0, 1)), glm::quat(1, 0, 0, 0)), 1e-3F);
    // Straight up has no sideways axis from the default up; it must still point there.
    ExpectNear(LookRotation(glm::vec3(0, 1, 0)) * glm::vec3(0, 0, 1), glm::vec3(0, 1, 0));
}

TEST(MathTest, SlerpTakesTheShortArcAndMoveTowardsNeverOvershoots) {
    const glm::quat a = EulerDegrees(0, 10, 0);
    const glm::quat b = EulerDegrees(0, 350, 0);
    // From 10 to 350 the short way is 20 degrees through 0, so halfway is the identity; the long
    // way would give 180.
    EXPECT_LT(AngleDegrees(Slerp(a, b, 0.5F), glm::quat(1, 0, 0, 0)), 1e-2F);
    // A factor above 1 is clamped to the end and does not turn on past b.
    EXPECT_LT(AngleDegrees(Slerp(a, b, 2.0F), b), 1e-2F);

    ExpectNear(MoveTowards(glm::vec3(0), glm::vec3(10, 0, 0), 3), glm::vec3(3, 0, 0));
    ExpectNear(MoveTowards(glm::vec3(0), glm::vec3(1, 0, 0), 3), glm::vec3(1, 0, 0));
    EXPECT_FLOAT_EQ(MoveTowards(5.0F, 0.0F, 2.0F), 3.0F);
}

TEST(MathTest, InsideUnitSphereIsSeededAndInside) {
    Random a(42);
    Random b(42);
    for (int i = 0; i < 1000; ++i) {
        const glm::vec3 p = a.InsideUnitSphere();
        EXPECT_LE(glm::length(p), 1.0F);
        EXPECT_EQ(p, b.InsideUnitSphere());
    }
}

class TransformTest : public testing::EngineTest {};

TEST_F(TransformTest, WorldValuesComposeThroughTheParentChain) {
    auto& parent = engine.CreateObject("parent");
    parent.transform().localPosition = glm::vec3(0, 0, 10);
    parent.transform().SetLocalEulerAngles(glm::vec3(0, 90, 0));
    parent.transform().localScale = glm::vec3(2);
    auto& child = engine.CreateObject("child", &parent);
    child.transform().localPosition = glm::vec3(0, 0, 1);

    // The child's (0,0,1) is scaled to (0,0,2), turned by 90 about Y to (2,0,0), then moved by the
    // parent's position to (2,0,10).
    ExpectNear(child.transform().position(), glm::vec3(2, 0, 10));
    ExpectNear(child.transform().forward(), glm::vec3(1, 0, 0));
    child.transform().SetPosition(glm::vec3(0, 0, 10));
    ExpectNear(child.transform().localPosition, glm::vec3(0));

    // The target is straight above the child; the parent's 90-degree turn has to be taken out of
    // the local rotation for the world direction to come out as up.
    child.transform().LookAt(glm::vec3(0, 5, 10));
    ExpectNear(child.transform().forward(), glm::vec3(0, 1, 0));
}

}  // namespace
}  // namespace sheetlens
