#pragma once

// What the browser glue of the services shares: a heap allocation the JavaScript side fills (strings,
// bodies, frames) and hands to C++, which takes ownership and frees it.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace sheetlens {

struct FreeJsHeap {
    void operator()(void* memory) const { std::free(memory); }
};
using JsHeapBytes = std::unique_ptr<std::uint8_t, FreeJsHeap>;

// A string the glue allocated with sheetlens_web_alloc; null reads as empty. Frees it.
std::string TakeJsString(char* text);

}  // namespace sheetlens

extern "C" {
// malloc for the glue (the page's script does not export malloc itself).
void* sheetlens_web_alloc(int size);
}
