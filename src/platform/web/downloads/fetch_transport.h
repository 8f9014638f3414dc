#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sheetlens {

// What a transfer's answer said before its body.
struct FetchHeaders {
    long status = 0;
    // The Content-Length; -1 when none was sent or the browser hides it.
    double length = -1;
    std::string reason;
    std::string etag;
    std::string lastModified;
};

// What the transport delivers, in order per transfer: headers, chunks, one end.
class FetchSink {
  public:
    virtual ~FetchSink() = default;
    virtual void OnHeaders(int id, const FetchHeaders& headers) = 0;
    virtual void OnChunk(int id, std::span<const std::uint8_t> bytes) = 0;
    // An empty `error` is a complete body.
    virtual void OnEnd(int id, const std::string& error) = 0;
};

// The browser's side of http(s) transfers. Events that arrive between frames are held until Drain, so
// that transfers advance only when the service is pumped, as on the desktop.
class FetchTransport {
  public:
    virtual ~FetchTransport() = default;
    virtual void Start(int id, const std::string& url, const std::string& ifNoneMatch,
                       const std::string& ifModifiedSince) = 0;
    // Aborts the transfer and drops whatever of it is still held; `id` is never delivered again.
    virtual void Cancel(int id) = 0;
    virtual void Drain(FetchSink& sink) = 0;
};

}  // namespace sheetlens
