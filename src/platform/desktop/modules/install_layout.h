#pragma once

// Where the executable finds what it ships with, relative to itself: an installed copy keeps its modules
// in PREFIX/lib/sheetlens/modules and its data in PREFIX/share/sheetlens beside PREFIX/bin/sheetlens; a
// build tree keeps its modules in build/<preset>/modules beside build/<preset>/app/sheetlens. Paths of
// the build and source trees are compiled in only for programs that run inside the build tree (the test
// programs, a level deeper), so that an installed or copied executable never reads from them.

#include <string>
#include <vector>

namespace sheetlens {

// The running program's path (from /proc/self/exe), or empty when the system does not say.
std::string ExecutablePath();

// The build tree a program of this build runs from, and the folders that tree keeps modules and the
// source tree's samples in.
struct BuildLayout {
    std::string buildDirectory;
    std::string moduleDirectory;
    std::string samplesDirectory;
};

// This build's layout, as compiled in.
BuildLayout ThisBuild();

// The folders to look for module files in, first match wins: the installed layout, the build tree's
// layout next to the executable, then (only for a program inside `build`'s tree) its module folder.
std::vector<std::string> ModuleDirectories(const std::string& executable, const BuildLayout& build);

// The sample catalog: PREFIX/share/sheetlens/samples of an installed executable when it is there, the
// source tree's for a program inside `build`'s tree, else the installed path (which then reads as
// missing where it is used).
std::string SamplesDirectory(const std::string& executable, const BuildLayout& build);

// The built web page: PREFIX/share/sheetlens/web of an installed executable when it is there, the `web`
// preset's folder (build/web beside build/<preset>) for a program inside `build`'s tree, else the
// installed path (which then reads as missing where it is used).
std::string WebPageDirectory(const std::string& executable, const BuildLayout& build);

}  // namespace sheetlens
