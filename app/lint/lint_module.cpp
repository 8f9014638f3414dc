/*
 * Hands the catalog checker to a host program through two factory functions with unmangled names:
 * one object runs the whole command with its arguments, the other checks two texts held in memory.
 * Each call makes a new object and keeps no pointer to it, so deleting it falls to the caller.
 */
#include "lint/catalog_lint.h"
#include "lint_command.h"

namespace sheetlens {
namespace {

class ModuleLintCommand final : public LintCommand {
  public:
    int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) override {
        return RunLintCommand(args, out, err);
    }
};

class ModuleCatalogChecker final : public CatalogChecker {
  public:
    LintFindings CheckTexts(const std::string& markersText, const std::string& categoriesText,
                            const NumberFormat& numbers, const PictureCodec& codec) override {
        LintRequest request;
        request.markersText = markersText;
        request.categoriesText = categoriesText;
        request.tables.numbers = numbers;
        // Goes with the services below, of which only the codec is filled in.
        request.fetching = LinkFetching::Offline;
        LinkCheckServices services;
        services.codec = &codec;
        return LintCatalogTexts(request, services).findings;
    }
};

}  // namespace
}  // namespace sheetlens

extern "C" __attribute__((visibility("default"))) sheetlens::LintCommand* sheetlens_create_lint() {
    return new sheetlens::ModuleLintCommand();
}

extern "C" __attribute__((visibility("default"))) sheetlens::CatalogChecker*
sheetlens_create_catalog_checker() {
    return new sheetlens::ModuleCatalogChecker();
}
