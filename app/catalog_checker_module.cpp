/*
 * Creates the catalog checker from the lint module through its named entry point.
 */
#include "catalog_watch.h"
#include "platform/desktop/modules/backend_module.h"

namespace sheetlens {

Result<std::unique_ptr<CatalogChecker>> LoadCatalogChecker() {
    return CreateFromModule<CatalogChecker>(kLintModule, kCatalogCheckerEntry);
}

}  // namespace sheetlens
