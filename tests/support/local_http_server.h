#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
// while it runs. The destructor stops it, waking handlers that still stall or trickle.
class LocalHttpServer {
  public:
    enum class Tls {
        kOff,
        // https with a self-signed certificate for 127.0.0.1 that no client trusts.
        kUntrustedCertificate,
    };

    explicit LocalHttpServer(Tls tls = Tls::kOff);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" (https with TLS) followed by `path`, which starts with "/".
    std::string Url(std::string_view path) const;

    void ServeBody(std::string path, std::string body, std::string contentType = "application/octet-stream");
    void ServeStatus(std::string path, int status, std::string body = "error page");
    void ServeRedirect(std::string path, std::string location, int status = 302);
    // Sends the headers, announcing `announcedLength` bytes, and then nothing until the server stops.
    void ServeStall(std::string path, std::size_t announcedLength = 1024);
    // Sends `body` with its length in pieces of `chunkSize`, waiting `pause` before each piece but the first.
    void ServeSlowBody(std::string path, std::string body, std::size_t chunkSize,
                       std::chrono::milliseconds pause);

    // Requests received for `path` so far.
    int RequestCount(const std::string& path) const;

  private:
    struct Route;

    void SetRoute(std::string path, Route route);
    void Handle(const httplib::Request& request, httplib::Response& response);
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
};

}  // namespace sheetlens::testing
