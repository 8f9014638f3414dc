#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/temp_dir.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace sheetlens::testing {

// An HTTP server on 127.0.0.1 at an ephemeral port, running on a thread of its own, that serves what
// the test sets up per path, faults included. Paths without a set-up answer 404. Routes may be changed
// while it runs: setting up a path again replaces what it served, Clear() makes it answer 404 again.
// The destructor stops it, waking handlers that still wait, stall or trickle.
class LocalHttpServer {
  public:
    enum class Tls {
        kOff,
        // https with a self-signed certificate for 127.0.0.1 that no client trusts.
        kUntrustedCertificate,
    };

    // Where ServeDropped() closes the connection.
    enum class DropPoint {
        // Nothing of an answer is sent.
        kBeforeResponse,
        // A status line and half a header line go out, as plain text also under TLS; no more follows.
        kMidHeaders,
    };

    explicit LocalHttpServer(Tls tls = Tls::kOff);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" (https with TLS) followed by `path`, which starts with "/".
    std::string Url(std::string_view path) const;

    void ServeBody(std::string path, std::string body, std::string contentType = "application/octet-stream");
    // `body` with its validators: an ETag (when not empty) and a Last-Modified date (when not empty). A
    // request naming the same ETag in If-None-Match, or without one the same date in If-Modified-Since,
    // is answered 304 without a body.
    void ServeVersioned(std::string path, std::string body, std::string etag, std::string lastModified = "",
                        std::string contentType = "text/csv");
    // An error answer with a page of its own, as web servers send them.
    void ServeStatus(std::string path, int status,
                     std::string body = "<html><body><h1>error</h1><p>the server failed</p></body></html>",
                     std::string contentType = "text/html");
    void ServeRedirect(std::string path, std::string location, int status = 302);
    // Serves the files below `fsDirectory` at `urlPrefix` + "/" + their relative path, read when asked
    // for, with their length and a content type by extension. A path with a ".." segment (also
    // percent-encoded) answers 403, a missing file or a directory 404. A path set up on its own wins
    // over a directory that contains it. `urlPrefix` starts with "/"; a trailing "/" is dropped.
    void ServeDirectory(std::string urlPrefix, std::filesystem::path fsDirectory);
    // Waits `delay` before answering with `body`, so that not even the status line arrives meanwhile.
    void ServeDelayedHeaders(std::string path, std::string body, std::chrono::milliseconds delay);
    // Sends the headers, announcing `announcedLength` bytes, and then nothing until the server stops.
    void ServeStall(std::string path, std::size_t announcedLength = 1024);
    // Sends `body` with its length in pieces of `chunkSize`, waiting `pause` before each piece but the first.
    void ServeSlowBody(std::string path, std::string body, std::size_t chunkSize,
                       std::chrono::milliseconds pause);
    // Sends `totalBytes` of a letter pattern in chunked encoding, without announcing a length; the bytes
    // are made as they go, so a huge body costs the server no memory.
    void ServeUnannounced(std::string path, std::size_t totalBytes);
    // Announces `fullLength` bytes, sends the first `sentBytes` of them and closes the connection.
    // `sentBytes` must be below `fullLength`.
    void ServeTruncated(std::string path, std::size_t fullLength, std::size_t sentBytes);
    // Closes the connection at `where` instead of answering.
    void ServeDropped(std::string path, DropPoint where = DropPoint::kBeforeResponse);
    // Forgets what `path` (or a directory prefix, as given to ServeDirectory) served: it answers 404.
    void Clear(const std::string& path);

    // Requests received for `path` so far.
    int RequestCount(const std::string& path) const;
    // Of those, the ones answered 304.
    int NotModifiedCount(const std::string& path) const;

  private:
    struct Route;

    void SetRoute(std::string path, Route route);
    // The route for `requestPath`: its own, else the directory with the longest prefix that holds it.
    std::shared_ptr<const Route> FindRoute(const std::string& requestPath) const;
    void Handle(const httplib::Request& request, httplib::Response& response);
    void ServeFile(const Route& route, const std::string& requestPath, httplib::Response& response) const;
    void Drop(const Route& route, const httplib::Request& request, httplib::Response& response) const;
    // False when the server began stopping before `span` had passed.
    bool WaitUnlessStopping(std::chrono::milliseconds span);

    std::optional<TempDir> m_tlsFiles;
    std::unique_ptr<httplib::Server> m_server;
    std::string m_scheme;
    int m_port = -1;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::map<std::string, std::shared_ptr<const Route>> m_routes;
    std::map<std::string, int> m_requestCounts;
    std::map<std::string, int> m_notModifiedCounts;
};

}  // namespace sheetlens::testing
