/*
 * Lets a loader find the lint command under a plain C symbol name; the factory keeps no pointer to
 * the object it allocates.
 */
#include "lint_command.h"

namespace sheetlens {
namespace {

class ModuleLintCommand final : public LintCommand {
  public:
    int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) override {
        return RunLintCommand(args, out, err);
    }
};

}  // namespace
}  // namespace sheetlens

extern "C" __attribute__((visibility("default"))) sheetlens::LintCommand* sheetlens_create_lint() {
    return new sheetlens::ModuleLintCommand();
}
