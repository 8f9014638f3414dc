#pragma once

#include "platform/web/downloads/fetch_transport.h"

namespace sheetlens {

// fetch() with an AbortController per transfer, the body read as a stream; its chunks are copied into
// the wasm heap at Drain. No credentials are sent (the desktop has none either) and the browser's HTTP
// cache is bypassed, so that conditional requests reach the server as the desktop's do.
class BrowserFetchTransport final : public FetchTransport {
  public:
    void Start(int id, const std::string& url, const std::string& ifNoneMatch,
               const std::string& ifModifiedSince) override;
    void Cancel(int id) override;
    void Drain(FetchSink& sink) override;
};

}  // namespace sheetlens
