#include "support/local_http_server.h"

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace sheetlens::testing {
namespace {

// A throwaway self-signed certificate for 127.0.0.1 (valid 2000 to 2100) and its key. It is trusted by
// nothing, which is its purpose: a client that accepts it does not verify certificates.
constexpr std::string_view kUntrustedCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBVDCB/KADAgECAgEBMAoGCCqGSM49BAMCMBQxEjAQBgNVBAMMCTEyNy4wLjAu
MTAgFw0wMDAxMDEwMDAwMDBaGA8yMTAwMDEwMTAwMDAwMFowFDESMBAGA1UEAwwJ
MTI3LjAuMC4xMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEmRvYK6y6k7oEDqtF
w6mpnX4G0l8zXKYfy/kOJNdUVFwU9iTSzAvG3cqbjCfiCxcwxeros9Xh44oFjxCN
h8HBBaM9MDswCQYDVR0TBAIwADAPBgNVHREECDAGhwR/AAABMB0GA1UdDgQWBBSl
mIfapb3ffRJ1BvwtPx2/BtyFJzAKBggqhkjOPQQDAgNHADBEAiA2U6gJ3VDRGlRD
a4aKWM7q+H4wuqIJqQskCnv9BnjpFQIgGMaI1F1cAzZPLzbiJ3Y+nWPdgCiKbNgL
xQDIOFuOZkM=
-----END CERTIFICATE-----
)";
constexpr std::string_view kUntrustedKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgS03nLfIGKE/p5zCZ
/u3nu5jDBK2JgNZKWB5p6HmRnD+hRANCAASZG9grrLqTugQOq0XDqamdfgbSXzNc
ph/L+Q4k11RUXBT2JNLMC8bdypuMJ+ILFzDF6uiz1eHjigWPEI2HwcEF
-----END PRIVATE KEY-----
)";

void WriteText(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace

struct LocalHttpServer::Route {
    enum class Kind { kBody, kRedirect, kStall, kSlowBody };

    Kind kind = Kind::kBody;
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    std::string location;
    std::size_t announcedLength = 0;
    std::size_t chunkSize = 1;
    std::chrono::milliseconds pause{0};
};

LocalHttpServer::LocalHttpServer(Tls tls) {
    if (tls == Tls::kUntrustedCertificate) {
        m_tlsFiles.emplace();
        std::string certificate = *m_tlsFiles / "certificate.pem";
        std::string key = *m_tlsFiles / "key.pem";
        WriteText(certificate, kUntrustedCertificate);
        WriteText(key, kUntrustedKey);
        m_server = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
        m_scheme = "https";
    } else {
        m_server = std::make_unique<httplib::Server>();
        m_scheme = "http";
    }
    if (!m_server->is_valid()) {
        throw std::runtime_error("cannot set up the local HTTP server");
    }
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Handle(request, response);
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port < 0) {
        throw std::runtime_error("cannot bind the local HTTP server");
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() does nothing to a server that is not running yet, so the destructor could not end it.
    while (!m_server->is_running()) {
        std::this_thread::yield();
    }
}

LocalHttpServer::~LocalHttpServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_server->stop();
    m_thread.join();
}

std::string LocalHttpServer::Url(std::string_view path) const {
    return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void LocalHttpServer::SetRoute(std::string path, Route route) {
    std::lock_guard lock(m_mutex);
    m_routes.insert_or_assign(std::move(path), std::make_shared<const Route>(std::move(route)));
}

void LocalHttpServer::ServeBody(std::string path, std::string body, std::string contentType) {
    Route route;
    route.body = std::move(body);
    route.contentType = std::move(contentType);
    SetRoute(std::move(path), std::move(route));
}

void LocalHttpServer::ServeStatus(std::string path, int status, std::string body) {
    Route route;
    route.status = status;
    route.body = std::move(body);
    route.contentType = "text/plain";
    SetRoute(std::move(path), std::move(route));
}

void LocalHttpServer::ServeRedirect(std::string path, std::string location, int status) {
    Route route;
    route.kind = Route::Kind::kRedirect;
    route.status = status;
    route.location = std::move(location);
    SetRoute(std::move(path), std::move(route));
}

void LocalHttpServer::ServeStall(std::string path, std::size_t announcedLength) {
    Route route;
    route.kind = Route::Kind::kStall;
    route.announcedLength = announcedLength;
    SetRoute(std::move(path), std::move(route));
}

void LocalHttpServer::ServeSlowBody(std::string path, std::string body, std::size_t chunkSize,
                                    std::chrono::milliseconds pause) {
    Route route;
    route.kind = Route::Kind::kSlowBody;
    route.body = std::move(body);
    route.chunkSize = std::max<std::size_t>(chunkSize, 1);
    route.pause = pause;
    SetRoute(std::move(path), std::move(route));
}

int LocalHttpServer::RequestCount(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto found = m_requestCounts.find(path);
    return found == m_requestCounts.end() ? 0 : found->second;
}

bool LocalHttpServer::WaitUnlessStopping(std::chrono::milliseconds span) {
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, span, [this] { return m_stopping; });
}

void LocalHttpServer::Handle(const httplib::Request& request, httplib::Response& response) {
    std::shared_ptr<const Route> route;
    {
        std::lock_guard lock(m_mutex);
        ++m_requestCounts[request.path];
        auto found = m_routes.find(request.path);
        if (found != m_routes.end()) {
            route = found->second;
        }
    }
    if (!route) {
        response.status = 404;
        response.set_content("no such path", "text/plain");
        return;
    }

    switch (route->kind) {
        case Route::Kind::kBody:
            response.status = route->status;
            response.set_content(route->body, route->contentType.c_str());
            break;
        case Route::Kind::kRedirect:
            response.set_redirect(route->location, route->status);
            break;
        case Route::Kind::kStall:
            // The headers go out before the provider is first asked for content.
            response.set_content_provider(route->announcedLength, route->contentType.c_str(),
                                          [this](std::size_t, std::size_t, httplib::DataSink&) {
                                              std::unique_lock lock(m_mutex);
                                              m_wake.wait(lock, [this] { return m_stopping; });
                                              return false;
                                          });
            break;
        case Route::Kind::kSlowBody:
            response.set_content_provider(
                route->body.size(), route->contentType.c_str(),
                [this, route](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (offset > 0 && !WaitUnlessStopping(route->pause)) {
                        return false;
                    }
                    return sink.write(route->body.data() + offset, std::min(length, route->chunkSize));
                });
            break;
    }
}

}  // namespace sheetlens::testing
