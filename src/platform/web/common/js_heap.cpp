/*
 * Both ends of the glue's buffers share malloc's heap: one function allocates, the other copies
 * and frees.
 */
#include "platform/web/common/js_heap.h"

#include <emscripten/emscripten.h>

namespace sheetlens {

std::string TakeJsString(char* text) {
    if (text == nullptr) {
        return {};
    }
    std::string copy(text);
    std::free(text);
    return copy;
}

}  // namespace sheetlens

extern "C" EMSCRIPTEN_KEEPALIVE void* sheetlens_web_alloc(int size) {
    // A size of 0 asks for 1 byte, so null means only failure.
    return std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1);
}
