// The countdown, the release and the swarm.

#include <gtest/gtest.h>

#include "decor_scene.h"
#include "engine/math.h"

namespace sheetlens {
namespace {

using testing::DecorTest;
// The length of a plain Step(). A countdown set to half of it runs out within the first frame,
// which is how the tests below get an immediate release.
constexpr float kDt = 1.0F / 60;

TEST(FlyManagerCountdown, ReadsTheSecondsRoundedUpWithoutMinutes) {
    struct Case {
        float seconds;
        const char* text;
    };
    // Rounding up means 0.2 seconds still reads 00:01, and 00:00 appears once nothing is left.
    // Seconds are not carried into minutes, so 75 reads 00:75.
    for (const Case c :
         {Case{7, "00:07"}, Case{75, "00:75"}, Case{9.5F, "00:10"}, Case{9, "00:09"}, Case{0.2F, "00:01"},
          Case{0, "00:00"}, Case{-0.01F, "00:00"}, Case{-1.5F, "00:0-1"}}) {
        EXPECT_EQ(FlyManager::CountdownText(c.seconds), c.text) << c.seconds;
    }
}

TEST_F(DecorTest, TheLabelShowsTheCountBeforeItIsCountedDownInTheFrame) {
    FlyManager& manager = BuildFlyScene([](FlyManager& m) { m.StartTimeFly = 9.5F; });
    Step();
    EXPECT_EQ(manager.timer->text, "00:10");
    // StartTimeFly is the running counter as well as the designer's setting: a frame takes its own
    // length off it.
    EXPECT_FLOAT_EQ(manager.StartTimeFly, 9.5F - kDt);
}

TEST_F(DecorTest, WithNoAirplanesTheMainBodyStillCountsDownMovesShrinksAndHides) {
    FlyManager& manager = BuildFlyScene([](FlyManager& m) {
        m.CountAirplanes = 0;
        m.StartTimeFly = 1;
    });
    StepFor(0.5);
    EXPECT_NEAR(manager.transform().position().z, 1.0F, 1e-3F) << "2 units a second forward";
    // Half of the one second countdown is left, which rounds up to 1.
    EXPECT_EQ(manager.timer->text, "00:01");
    StepFor(0.6);
    EXPECT_TRUE(manager.startCycle);
    const float stopped = manager.transform().position().z;
    // Moving at 2 units a second until the countdown ends at one second gives about 2 units. The
    // tolerance is two frames of travel, about 0.067, since the stop falls on a frame boundary.
    EXPECT_NEAR(stopped, 2.0F, 2 * 2 * kDt);
    StepFor(1);
    EXPECT_EQ(manager.transform().position().z, stopped) << "it no longer moves";
    EXPECT_LE(manager.transform().localScale.x, 0.01F);
    EXPECT_FALSE(manager.MainBody->activeSelf());
    EXPECT_TRUE(manager.Airplanes.empty());
    EXPECT_EQ(engine.Find("Airplanes")->children().size(), 0U);
    EXPECT_EQ(manager.timer->text, "00:00");
}

TEST_F(DecorTest, AnAirplaneGrowsTwoHundredthsAFrameWithYAndZOneStepBehind) {
    FlyManager& manager = BuildFlyScene([](FlyManager& m) {
        m.CountAirplanes = 1;
        m.StartTimeFly = kDt / 2;
    });
    Step();  // the release
    ASSERT_EQ(manager.Airplanes.size(), 1U);
    Airplane& airplane = *manager.Airplanes[0].get();
    // mainscale keeps the template's scale as the size to grow to, while the airplane itself
    // starts at zero.
    EXPECT_EQ(airplane.mainscale, 0.05F);
    EXPECT_EQ(airplane.transform().localScale, glm::vec3(0));
    // x gains 0.02 a frame and is capped at 0.05, while y and z take the value x had one frame
    // earlier. When x reaches the cap in the third frame the growth ends, so y and z stay at 0.04
    // and do not catch up.
    const std::vector<glm::vec3> expected{{0.02F, 0, 0},
                                          {0.04F, 0.02F, 0.02F},
                                          {0.05F, 0.04F, 0.04F},
                                          {0.05F, 0.04F, 0.04F},
                                          {0.05F, 0.04F, 0.04F}};
    for (const glm::vec3& scale : expected) {
        Step();
        const glm::vec3 actual = airplane.transform().localScale;
        EXPECT_NEAR(actual.x, scale.x, 1e-6F);
        EXPECT_NEAR(actual.y, scale.y, 1e-6F);
        EXPECT_NEAR(actual.z, scale.z, 1e-6F);
    }
}

TEST_F(DecorTest, TheRandomDrawsComeInOrderTargetThenHeadingThenTheFirstCruiseWaypoints) {
    // A second generator with the same seed replays the draws below, so the test pins their number
    // and order. One extra or swapped draw in the release would shift the values that follow it.
    engine.random().Seed(1234);
    FlyManager& manager = BuildFlyScene([](FlyManager& m) {
        m.CountAirplanes = 3;
        m.StartTimeFly = kDt / 2;
    });
    Step();  // the release comes before the frame's forward step
    // By the time Step returns, the manager has moved on by 2 * kDt along z; taking that off gives
    // the point the airplanes were released from.
    const glm::vec3 origin = manager.transform().position() - glm::vec3(0, 0, 2 * kDt);
    Random draws(1234);
    const auto airplanes = Swarm(manager);
    ASSERT_EQ(airplanes.size(), 3U);
    for (Airplane* airplane : airplanes) {
        const glm::vec3 target = origin + draws.InsideUnitSphere() * 20.0F;
        const glm::quat heading = EulerDegrees(draws.InsideUnitSphere() * 360.0F);
        EXPECT_EQ(airplane->GoPosition, target);
        // The release frame already steered it once, toward its still unset waypoint (the origin).
        const glm::quat steered = Slerp(heading, LookRotation(airplane->Way - origin), kDt * 0.5F);
        EXPECT_LT(AngleDegrees(airplane->transform().rotation(), steered), 0.1F);
        EXPECT_EQ(airplane->moveSpeed, 1.0F);
        EXPECT_EQ(airplane->boomSpeed, 14.0F);
        EXPECT_EQ(airplane->changewayinterval, 5.0F);
        EXPECT_EQ(&airplane->gameObject().parent()->transform(), manager.Parent);
    }
    // The burst lasts five seconds of each airplane's life; the first cruise frame draws the waypoints.
    while (airplanes[0]->booom) {
        Step();
    }
    // The loop above stops in the frame that ends the burst, so this is the first cruise frame.
    // The replay generator continues where the release left it, now with one draw for each
    // airplane and no headings.
    Step();
    for (Airplane* airplane : airplanes) {
        // Waypoints are placed around the manager's current position, unlike the burst targets,
        // which lie around the release point.
        EXPECT_EQ(airplane->Way, manager.transform().position() + draws.InsideUnitSphere() * 20.0F);
        EXPECT_FLOAT_EQ(airplane->changway, 5.0F);
        EXPECT_LT(airplane->speed, 14.0F) << "easing toward the cruising speed";
    }
}

TEST_F(DecorTest, ALongFrameLandsTheShrinkOnZeroAndTurnsAnAirplaneFullyButNoFurther) {
    FlyManager& manager = BuildFlyScene([](FlyManager& m) {
        m.CountAirplanes = 1;
        m.StartTimeFly = kDt / 2;
    });
    Step();
    Step();  // the airplane takes its burst target as its waypoint
    Airplane& airplane = *manager.Airplanes[0].get();
    // Taken before the long frame, because the airplane moves during it and the direction to its
    // target changes.
    const glm::vec3 toTarget = airplane.GoPosition - airplane.transform().position();
    // The turn covers half the frame time as a fraction: 3 seconds gives 1.5, which must be capped
    // at 1 or the airplane would swing past its target. The shrink likewise has to stop at zero
    // instead of turning the scale negative.
    Step(1, 3.0);
    EXPECT_EQ(manager.transform().localScale, glm::vec3(0));
    EXPECT_LT(AngleDegrees(airplane.transform().rotation(), LookRotation(toTarget)), 1e-2F);
}

TEST_F(DecorTest, AnAirplaneFacingAwayKeepsFlyingAwayAtBurstSpeedWhileItTurnsSlowly) {
    FlyManager& manager = BuildFlyScene([](FlyManager& m) {
        m.CountAirplanes = 1;
        m.StartTimeFly = kDt / 2;
    });
    Step(2);  // the release, then the airplane's first own step takes the burst speed
    Airplane& airplane = *manager.Airplanes[0].get();
    Transform& body = airplane.transform();
    const glm::vec3 away = body.position() - airplane.GoPosition;
    // Facing straight away from the target is the largest turn possible, 180 degrees.
    body.SetRotation(LookRotation(away));
    float distance = glm::length(airplane.GoPosition - body.position());
    for (int frame = 0; frame < 30; ++frame) {
        const glm::quat before = body.rotation();
        Step();
        const float now = glm::length(airplane.GoPosition - body.position());
        EXPECT_GT(now, distance) << "frame " << frame;
        // A frame turns by at most 180 / 60 * 0.5 = 1.5 degrees, plus a margin for float error.
        // Over 30 frames that is no more than 45 degrees, so the airplane still heads away and the
        // distance keeps growing.
        EXPECT_LT(AngleDegrees(before, body.rotation()), 180.0F * kDt * 0.5F + 0.1F) << "frame " << frame;
        distance = now;
    }
    EXPECT_EQ(airplane.speed, 14.0F);
}

TEST_F(DecorTest, TheClassWideManagerIsClearedWithItsScene) {
    FlyManager& manager = BuildFlyScene();
    EXPECT_EQ(FlyManager::Manager, &manager);
    engine.UnloadScene();
    // The pointer is class-wide and would outlive the scene; left set, an airplane in the next
    // scene would follow a destroyed manager. The local reference is dangling from here on.
    EXPECT_EQ(FlyManager::Manager, nullptr);

    // An airplane in cruise without any manager keeps its waypoint.
    engine.RegisterScene("Alone", [](Engine& e) {
        auto& airplane = e.CreateObject("Airplane").AddComponent<Airplane>();
        // Skips the burst, so the airplane is in cruise from its first frame.
        airplane.booom = false;
        airplane.Way = glm::vec3(1, 2, 3);
    });
    engine.LoadScene("Alone");
    Step(3);
    EXPECT_EQ(engine.FindObjectOfType<Airplane>()->Way, glm::vec3(1, 2, 3));
}

}  // namespace
}  // namespace sheetlens
