/*
 * Passes the viewer's state to JavaScript, which keeps it on globalThis.sheetlens. Each script
 * function makes that object if it does not exist yet, so they can be called in any order.
 * UTF8ToString copies the text during the call, so the C++ strings need not outlive it.
 */
#include "page_status.h"

#include <emscripten/emscripten.h>

namespace {

EM_JS(void, PageSet, (const char* key, const char* text), {
    const status = globalThis.sheetlens || (globalThis.sheetlens = {log : []});
    status[UTF8ToString(key)] = UTF8ToString(text);
});

EM_JS(void, PageReady, (), {
    const status = globalThis.sheetlens || (globalThis.sheetlens = {log : []});
    status.ready = true;
    if (globalThis.sheetlensPage) {
        // Without a sheetlensPage object only the flag is set.
        globalThis.sheetlensPage.ready();
    }
});

EM_JS(void, PageFailed, (const char* sentence), {
    const status = globalThis.sheetlens || (globalThis.sheetlens = {log : []});
    status.failed = UTF8ToString(sentence);
    if (globalThis.sheetlensPage) {
        globalThis.sheetlensPage.fail(status.failed);
    }
});

EM_JS(void, PageFrames, (double frames), {
    const status = globalThis.sheetlens || (globalThis.sheetlens = {log : []});
    status.frames = frames;
});

EM_JS(void, PageLog, (int error, const char* text), {
    const status = globalThis.sheetlens || (globalThis.sheetlens = {log : []});
    status.log.push({level : error ? "E" : "I", text : UTF8ToString(text)});
    if (status.log.length > 2000) {
        // The oldest lines go first: at 2001 lines, 2001 - 2000 = 1 is cut from the front.
        status.log.splice(0, status.log.length - 2000);
    }
});

}  // namespace

namespace sheetlens {

void TellPageReady() {
    PageReady();
}

void TellPageFailure(const std::string& sentence) {
    PageFailed(sentence.c_str());
}

void TellPageScene(const std::string& scene) {
    PageSet("scene", scene.c_str());
}

void TellPageFrame(std::uint64_t frames) {
    // A JavaScript number is a double, exact for whole counts up to 2^53.
    PageFrames(static_cast<double>(frames));
}

void TellPageLog(const LogLine& line) {
    PageLog(line.level == LogLevel::Error ? 1 : 0, line.text.c_str());
}

}  // namespace sheetlens
