#include "catalog_watch.h"

namespace sheetlens {

// The checker lives in the desktop's lint module, which this build does not have.
Result<std::unique_ptr<CatalogChecker>> LoadCatalogChecker() {
    return Error{"this build has no catalog checker"};
}

}  // namespace sheetlens
