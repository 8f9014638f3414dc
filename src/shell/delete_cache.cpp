/*
 * Wipes every stored preference and saves at once, unless the flag is off.
 */
#include "shell/delete_cache.h"

namespace sheetlens {

void DeleteCache::Start() {
    if (!Delete) {
        return;
    }
    log().Info("<color=red> CACHE DELETED </color>");
    platform().preferences->DeleteAll();
    platform().preferences->Save();
}

}  // namespace sheetlens
