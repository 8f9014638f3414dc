/*
 * Works out where modules, samples and the web page lie from the running executable's own path,
 * taking the folder above the executable's folder as the prefix. The caller passes in the path and
 * the build layout, usually from ExecutablePath and ThisBuild. Paths of the build and source trees
 * are handed out only once IsInside has placed the executable in the build tree.
 */
#include "platform/desktop/modules/install_layout.h"

#include <filesystem>
#include <system_error>

namespace sheetlens {
namespace {

namespace fs = std::filesystem;

// Whether `path` lies in `directory` (both made absolute and normal; no symbolic links resolved, so
// that a copy reached through a link is judged by where it was put).
bool IsInside(const fs::path& path, const std::string& directory) {
    std::error_code innerFailed;
    std::error_code outerFailed;
    const fs::path inner = fs::absolute(path, innerFailed).lexically_normal();
    const fs::path outer = fs::absolute(directory, outerFailed).lexically_normal();
    if (path.empty() || directory.empty() || innerFailed || outerFailed) {
        return false;
    }
    // Compared name by name rather than as text: /src/build2/app is not inside /src/build,
    // although the string begins with it.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) {
            continue;  // the trailing separator of "dir/"
        }
        if (i == inner.end() || *i != *o) {
            return false;
        }
    }
    return true;
}

bool IsDirectory(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

}  // namespace

std::string ExecutablePath() {
    // On failure read_symlink returns an empty path, which ModuleDirectories and IsInside both
    // check for.
    std::error_code noLink;
    return fs::read_symlink("/proc/self/exe", noLink).string();
}

BuildLayout ThisBuild() {
    return {SHEETLENS_BUILD_DIR, SHEETLENS_MODULE_DIR, SHEETLENS_SOURCE_SAMPLES_DIR};
}

std::vector<std::string> ModuleDirectories(const std::string& executable, const BuildLayout& build) {
    std::vector<std::string> directories;
    if (!executable.empty()) {
        // /opt/s/bin/sheetlens gives the prefix /opt/s. An empty path is kept out, since it would
        // yield folders relative to the working directory.
        const fs::path prefix = fs::path(executable).parent_path().parent_path();
        directories.push_back((prefix / "lib/sheetlens/modules").string());
        directories.push_back((prefix / "modules").string());
    }
    if (IsInside(executable, build.buildDirectory) && !build.moduleDirectory.empty()) {
        directories.push_back(build.moduleDirectory);
    }
    return directories;
}

std::string SamplesDirectory(const std::string& executable, const BuildLayout& build) {
    const fs::path installed = fs::path(executable).parent_path().parent_path() / "share/sheetlens/samples";
    // The disk is asked first, so installed data wins even for a program inside the build tree.
    if (IsDirectory(installed) || !IsInside(executable, build.buildDirectory)) {
        return installed.string();
    }
    return build.samplesDirectory;
}

std::string WebPageDirectory(const std::string& executable, const BuildLayout& build) {
    const fs::path installed = fs::path(executable).parent_path().parent_path() / "share/sheetlens/web";
    if (IsDirectory(installed) || !IsInside(executable, build.buildDirectory)) {
        return installed.string();
    }
    // A build directory /src/build/dev gives /src/build/web.
    return (fs::path(build.buildDirectory).lexically_normal().parent_path() / "web").string();
}

}  // namespace sheetlens
