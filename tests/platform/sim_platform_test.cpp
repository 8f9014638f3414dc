/*
 * Checks that the handles returned beside a simulated platform still reach the same service
 * objects after the platform itself has been moved to another variable.
 */
#include <utility>

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

TEST(SimPlatformTest, HandlesStayOnTheServicesAfterThePlatformMoves) {
    testing::TempDir dir;
    SimPlatform sim = MakeSimPlatform(dir.str());
    Platform moved = std::move(sim.platform);

    // Most values are written through a handle and read through the moved platform; the preference
    // goes the other way, so both directions are covered.
    sim.network->Set(false);
    sim.clock->Advance(10.5);
    sim.locale->Set(NumberFormat{",", "."});
    moved.preferences->SetInt("version", 1);

    EXPECT_FALSE(moved.network->IsReachable());
    EXPECT_EQ(moved.clock->Now(), 10.5);
    EXPECT_EQ(moved.locale->CurrentNumberFormat().decimalSeparator, ",");
    EXPECT_EQ(sim.preferences->GetInt("version"), 1);
    EXPECT_EQ(static_cast<DownloadService*>(sim.downloads), moved.downloads.get());
    EXPECT_EQ(moved.files->PersistentDataPath(), dir.str());
    EXPECT_EQ(moved.files->ProjectDataPath(), dir / "project");
    EXPECT_NE(moved.codec, nullptr);
}

}  // namespace
}  // namespace sheetlens
