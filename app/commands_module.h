#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The commands that stand on the viewer's libraries (the engine loop, the components, OpenCV, the
// display and media backends: view, run, demo, target, reset, track) live in a module,
// "libsheetlens_commands.so", that the executable loads when one of them runs, so that `--help`,
// `catalog` and `lint` start without those libraries. The module holds the whole command table
// (commands.h); tests link sheetlens_app and run it in-process instead.

namespace sheetlens {

class ModuleCommandLine {
  public:
    virtual ~ModuleCommandLine() = default;
    // RunCommandLine (commands.h) inside the module.
    virtual int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) = 0;
};

inline constexpr const char* kCommandsModule = "commands";
inline constexpr const char* kCommandsModuleEntry = "sheetlens_create_commands";

}  // namespace sheetlens

// A new ModuleCommandLine, owned by the caller.
extern "C" sheetlens::ModuleCommandLine* sheetlens_create_commands();
