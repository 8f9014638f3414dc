/*
 * Carries transfers between C++ and the page's JavaScript: starts and cancels go straight out,
 * while results reach a sink only during Drain. Drain parks its sink in a global, and the exported
 * callbacks forward each event to it by transfer id. They take over their heap arguments whether
 * or not a sink is set.
 */
#include "platform/web/downloads/browser_fetch_transport.h"

#include <emscripten/emscripten.h>

#include <cstdlib>

#include "platform/web/common/js_heap.h"

extern "C" {
void sheetlens_fetch_start(int id, const char* url, const char* ifNoneMatch, const char* ifModifiedSince);
void sheetlens_fetch_cancel(int id);
void sheetlens_fetch_drain();
}

namespace sheetlens {
namespace {

// The sink of the Drain in progress: the glue calls back synchronously from inside it.
FetchSink* g_drainSink = nullptr;

}  // namespace

void BrowserFetchTransport::Start(int id, const std::string& url, const std::string& ifNoneMatch,
                                  const std::string& ifModifiedSince) {
    sheetlens_fetch_start(id, url.c_str(), ifNoneMatch.c_str(), ifModifiedSince.c_str());
}

void BrowserFetchTransport::Cancel(int id) {
    sheetlens_fetch_cancel(id);
}

void BrowserFetchTransport::Drain(FetchSink& sink) {
    g_drainSink = &sink;
    sheetlens_fetch_drain();
    // The sink is only borrowed for the call; once this is cleared, a late callback drops its
    // event instead of following a stale pointer.
    g_drainSink = nullptr;
}

}  // namespace sheetlens

extern "C" EMSCRIPTEN_KEEPALIVE void sheetlens_fetch_on_headers(int id, int status, double length,
                                                                char* reason, char* etag,
                                                                char* lastModified) {
    sheetlens::FetchHeaders headers;
    headers.status = status;
    headers.length = length;
    // Taken before the sink check, so the strings are freed even when the event is dropped.
    headers.reason = sheetlens::TakeJsString(reason);
    headers.etag = sheetlens::TakeJsString(etag);
    headers.lastModified = sheetlens::TakeJsString(lastModified);
    if (sheetlens::g_drainSink != nullptr) {
        sheetlens::g_drainSink->OnHeaders(id, headers);
    }
}

extern "C" EMSCRIPTEN_KEEPALIVE void sheetlens_fetch_on_chunk(int id, std::uint8_t* bytes, int size) {
    // Frees the chunk on return, so the span passed on is valid only during OnChunk.
    sheetlens::JsHeapBytes owned(bytes);
    if (sheetlens::g_drainSink != nullptr) {
        sheetlens::g_drainSink->OnChunk(id, {bytes, static_cast<std::size_t>(size)});
    }
}

extern "C" EMSCRIPTEN_KEEPALIVE void sheetlens_fetch_on_end(int id, char* error) {
    // A null error becomes empty text, which the download service takes as no transport failure.
    const std::string text = sheetlens::TakeJsString(error);
    if (sheetlens::g_drainSink != nullptr) {
        sheetlens::g_drainSink->OnEnd(id, text);
    }
}
