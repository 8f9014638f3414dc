/*
 * Lets a program run the command table through one exported factory and one virtual call, which
 * forwards to RunCommandLine.
 */
#include "commands_module.h"
#include "commands.h"

namespace sheetlens {
namespace {

class TableCommandLine final : public ModuleCommandLine {
  public:
    int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) override {
        return RunCommandLine(args, out, err);
    }
};

}  // namespace
}  // namespace sheetlens

// C linkage keeps the symbol unmangled, matching kCommandsModuleEntry.
extern "C" __attribute__((visibility("default"))) sheetlens::ModuleCommandLine* sheetlens_create_commands() {
    return new sheetlens::TableCommandLine();
}
