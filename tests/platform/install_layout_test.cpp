/*
 * Checks how an executable's path decides where modules, samples and the web page are looked for.
 * The prefix is the directory above the one holding the executable, and the build tree's own paths
 * join in only when the executable lies inside the build directory. The first three tests pass a
 * made-up BuildLayout, so their results don't depend on where they were compiled; the last asks
 * the running process and ThisBuild().
 */
#include "platform/desktop/modules/install_layout.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sheetlens {
namespace {

TEST(InstallLayoutTest, ModulesAreLookedForBesideTheExecutableAndInTheBuildTreeOnlyFromWithin) {
    const BuildLayout build{"/src/build/dev", "/src/build/dev/modules", "/src/samples"};
    struct Case {
        std::string executable;
        // In search order. EXPECT_EQ compares whole vectors, so order and repeats count: for
        // /src/build/dev/app/sheetlens the prefix's modules and the build's are the same path,
        // which is listed twice.
        std::vector<std::string> directories;
    };
    const Case cases[] = {
        // Installed: never the build tree's modules, whatever was compiled in.
        {"/usr/bin/sheetlens", {"/usr/lib/sheetlens/modules", "/usr/modules"}},
        {"/opt/p/bin/sheetlens", {"/opt/p/lib/sheetlens/modules", "/opt/p/modules"}},
        // The build tree's executable, and a test program a level deeper.
        {"/src/build/dev/app/sheetlens",
         {"/src/build/dev/lib/sheetlens/modules", "/src/build/dev/modules", "/src/build/dev/modules"}},
        {"/src/build/dev/tests/app/tests",
         {"/src/build/dev/tests/lib/sheetlens/modules", "/src/build/dev/tests/modules",
          "/src/build/dev/modules"}},
        // A name that only starts like the build directory is outside it.
        {"/src/build/dev2/app/sheetlens",
         {"/src/build/dev2/lib/sheetlens/modules", "/src/build/dev2/modules"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModuleDirectories(c.executable, build), c.directories) << c.executable;
    }
}

TEST(InstallLayoutTest, SamplesComeFromThePrefixAndFromTheSourceTreeOnlyForTheBuildTree) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "installed/share/sheetlens/samples");
    std::filesystem::create_directories(dir / "build/app");
    const BuildLayout build{dir / "build", dir / "build/modules", dir / "source/samples"};
    EXPECT_EQ(SamplesDirectory(dir / "installed/bin/sheetlens", build),
              (dir / "installed/share/sheetlens/samples"));
    // Installed without them: the installed path, which then reads as missing, never the source tree.
    EXPECT_EQ(SamplesDirectory(dir / "bare/bin/sheetlens", build), (dir / "bare/share/sheetlens/samples"));
    // Two levels down, the prefix would be build/tests, yet the source samples are expected: lying
    // within the build tree decides, not depth.
    EXPECT_EQ(SamplesDirectory(dir / "build/tests/app/tests", build), (dir / "source/samples"));
}

TEST(InstallLayoutTest, TheWebPageComesFromThePrefixAndFromTheWebBuildBesideTheBuildTree) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "installed/share/sheetlens/web");
    const BuildLayout build{dir / "build/dev", dir / "build/dev/modules", dir / "source/samples"};
    EXPECT_EQ(WebPageDirectory(dir / "installed/bin/sheetlens", build),
              (dir / "installed/share/sheetlens/web"));
    EXPECT_EQ(WebPageDirectory(dir / "bare/bin/sheetlens", build), (dir / "bare/share/sheetlens/web"));
    // The web build is a sibling of the build directory: build/dev gives build/web, at either
    // depth of executable.
    EXPECT_EQ(WebPageDirectory(dir / "build/dev/app/sheetlens", build), (dir / "build/web"));
    EXPECT_EQ(WebPageDirectory(dir / "build/dev/tests/app/tests", build), (dir / "build/web"));
}

TEST(InstallLayoutTest, ThisProgramFindsItself) {
    const std::string executable = ExecutablePath();
    ASSERT_FALSE(executable.empty());
    // Compares the files themselves rather than their spelling, since /proc/self/exe is a symbolic
    // link to the running program.
    EXPECT_TRUE(std::filesystem::equivalent(executable, "/proc/self/exe"));
    EXPECT_THAT(ModuleDirectories(executable, ThisBuild()), ::testing::Contains(ThisBuild().moduleDirectory))
        << "a test program runs inside the build tree";
}

}  // namespace
}  // namespace sheetlens
