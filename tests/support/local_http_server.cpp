#include "support/local_http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>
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

std::string ContentTypeFor(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".csv", "text/csv"},    {".png", "image/png"},  {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"}, {".mp3", "audio/mpeg"}, {".mp4", "video/mp4"},
        {".ogg", "audio/ogg"},   {".wav", "audio/wav"},  {".zip", "application/zip"},
    };
    for (const auto& [known, type] : kTypes) {
        if (extension == known) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

// A directory prefix as routes keep it: without trailing slashes, so "/" becomes "".
std::string DirectoryKey(std::string prefix) {
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    return prefix;
}

int PortOf(const sockaddr_storage& address) {
    return address.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port) : -1;
}

// The server's socket of the connection from `clientPort`, or -1. httplib gives a handler no hold on its
// connection, so it is looked up by its two ports among this process's descriptors. The handler's
// connection stays open while the handler runs, so the descriptor found cannot be reused meanwhile.
int FindServerSocket(int serverPort, int clientPort) {
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr) {
        return -1;
    }
    int found = -1;
    while (dirent* entry = ::readdir(descriptors)) {
        int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == ::dirfd(descriptors)) {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localSize = sizeof(local);
        socklen_t peerSize = sizeof(peer);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
            PortOf(local) == serverPort &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
            PortOf(peer) == clientPort) {
            found = fd;
            break;
        }
    }
    ::closedir(descriptors);
    return found;
}

}  // namespace

struct LocalHttpServer::Route {
    enum class Kind {
        kBody,
        kRedirect,
        kDirectory,
        kDelayedHeaders,
        kStall,
        kSlowBody,
        kTruncated,
        kUnannounced,
        kDropped
    };

    Kind kind = Kind::kBody;
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    std::string location;
    // kBody: the validators it is served with, if any.
    std::string etag;
    std::string lastModified;
    // kDirectory: the URL prefix as kept in the route table, and the directory served there.
    std::string prefix;
    std::filesystem::path directory;
    std::size_t announcedLength = 0;
    std::size_t chunkSize = 1;
    std::chrono::milliseconds pause{0};
    DropPoint dropPoint = DropPoint::kBeforeResponse;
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

void LocalHttpServer::ServeVersioned(std::string path, std::string body, std::string etag,
                                     std::string lastModified, std::string contentType) {
    Route route;
    route.body = std::move(body);
    route.contentType = std::move(contentType);
    route.etag = std::move(etag);
    route.lastModified = std::move(lastModified);
    SetRoute(std::move(path), std::move(route));
}

void LocalHttpServer::ServeStatus(std::string path, int status, std::string body, std::string contentType) {
    Route route;
    route.status = status;
    route.body = std::move(body);
    route.contentType = std::move(contentType);
    SetRoute(std::move(path), std::move(route));
}

void LocalHttpServer::ServeRedirect(std::string path, std::string location, int status) {
    Route route;
    route.kind = Route::Kind::kRedirect;
    route.status = status;
    route.location = std::move(location);
    SetRoute(std::move(path), std::move(route));
}

void LocalHttpServer::ServeDirectory(std::string urlPrefix, std::filesystem::path fsDirectory) {
    Route route;
    route.kind = Route::Kind::kDirectory;
    route.prefix = DirectoryKey(std::move(urlPrefix));
    route.directory = std::move(fsDirectory);
    std::string key = route.prefix;
    SetRoute(std::move(key), std::move(route));
}

void LocalHttpServer::ServeDelayedHeaders(std::string path, std::string body,
                                          std::chrono::milliseconds delay) {
    Route route;
    route.kind = Route::Kind::kDelayedHeaders;
    route.body = std::move(body);
    route.pause = delay;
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

void LocalHttpServer::ServeTruncated(std::string path, std::size_t fullLength, std::size_t sentBytes) {
    if (sentBytes >= fullLength) {
        throw std::invalid_argument("a truncated body sends less than it announces");
    }
    Route route;
    route.kind = Route::Kind::kTruncated;
    route.announcedLength = fullLength;
    route.body.resize(sentBytes);
    for (std::size_t i = 0; i < sentBytes; ++i) {
        route.body[i] = static_cast<char>('a' + i % 26);
    }
    SetRoute(std::move(path), std::move(route));
}

void LocalHttpServer::ServeUnannounced(std::string path, std::size_t totalBytes) {
    Route route;
    route.kind = Route::Kind::kUnannounced;
    route.announcedLength = totalBytes;
    SetRoute(std::move(path), std::move(route));
}

void LocalHttpServer::ServeDropped(std::string path, DropPoint where) {
    Route route;
    route.kind = Route::Kind::kDropped;
    route.dropPoint = where;
    SetRoute(std::move(path), std::move(route));
}

void LocalHttpServer::Clear(const std::string& path) {
    std::lock_guard lock(m_mutex);
    if (m_routes.erase(path) == 0) {
        auto directory = m_routes.find(DirectoryKey(path));
        if (directory != m_routes.end() && directory->second->kind == Route::Kind::kDirectory) {
            m_routes.erase(directory);
        }
    }
}

int LocalHttpServer::RequestCount(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto found = m_requestCounts.find(path);
    return found == m_requestCounts.end() ? 0 : found->second;
}

int LocalHttpServer::NotModifiedCount(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto found = m_notModifiedCounts.find(path);
    return found == m_notModifiedCounts.end() ? 0 : found->second;
}

bool LocalHttpServer::WaitUnlessStopping(std::chrono::milliseconds span) {
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, span, [this] { return m_stopping; });
}

std::shared_ptr<const LocalHttpServer::Route> LocalHttpServer::FindRoute(
    const std::string& requestPath) const {
    if (auto exact = m_routes.find(requestPath); exact != m_routes.end()) {
        return exact->second;
    }
    std::shared_ptr<const Route> best;
    for (const auto& [key, route] : m_routes) {
        bool holds = route->kind == Route::Kind::kDirectory && requestPath.size() > key.size() &&
                     requestPath.starts_with(key) && requestPath[key.size()] == '/';
        if (holds && (!best || key.size() > best->prefix.size())) {
            best = route;
        }
    }
    return best;
}

void LocalHttpServer::Handle(const httplib::Request& request, httplib::Response& response) {
    std::shared_ptr<const Route> route;
    {
        std::lock_guard lock(m_mutex);
        ++m_requestCounts[request.path];
        route = FindRoute(request.path);
    }
    if (!route) {
        response.status = 404;
        response.set_content("no such path", "text/plain");
        return;
    }

    switch (route->kind) {
        case Route::Kind::kBody: {
            if (!route->etag.empty()) {
                response.set_header("ETag", route->etag);
            }
            if (!route->lastModified.empty()) {
                response.set_header("Last-Modified", route->lastModified);
            }
            const bool current =
                !route->etag.empty()
                    ? request.get_header_value("If-None-Match") == route->etag
                    : !route->lastModified.empty() &&
                          request.get_header_value("If-Modified-Since") == route->lastModified;
            if (current) {
                std::lock_guard lock(m_mutex);
                ++m_notModifiedCounts[request.path];
                response.status = 304;
                break;
            }
            response.status = route->status;
            response.set_content(route->body, route->contentType.c_str());
            break;
        }
        case Route::Kind::kRedirect:
            response.set_redirect(route->location, route->status);
            break;
        case Route::Kind::kDirectory:
            ServeFile(*route, request.path, response);
            break;
        case Route::Kind::kDelayedHeaders:
            if (!WaitUnlessStopping(route->pause)) {
                response.status = 503;
                break;
            }
            response.set_content(route->body, route->contentType.c_str());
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
        case Route::Kind::kTruncated:
            response.set_content_provider(
                route->announcedLength, route->contentType.c_str(),
                [route](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset < route->body.size()) {
                        return sink.write(route->body.data() + offset, route->body.size() - offset);
                    }
                    return false;  // httplib then closes the connection with the body unfinished
                });
            break;
        case Route::Kind::kUnannounced:
            response.set_chunked_content_provider(
                route->contentType.c_str(), [this, route](std::size_t offset, httplib::DataSink& sink) {
                    constexpr std::size_t kPiece = 64 * 1024;
                    if (offset >= route->announcedLength) {
                        sink.done();
                        return true;
                    }
                    std::string piece(std::min(kPiece, route->announcedLength - offset), 'x');
                    for (std::size_t i = 0; i < piece.size(); ++i) {
                        piece[i] = static_cast<char>('a' + (offset + i) % 26);
                    }
                    return WaitUnlessStopping(std::chrono::milliseconds(0)) &&
                           sink.write(piece.data(), piece.size());
                });
            break;
        case Route::Kind::kDropped:
            Drop(*route, request, response);
            break;
    }
}

void LocalHttpServer::ServeFile(const Route& route, const std::string& requestPath,
                                httplib::Response& response) const {
    // httplib has already percent-decoded the path, so "%2e%2e" arrives here as "..".
    std::string_view rest = std::string_view(requestPath).substr(route.prefix.size());
    std::filesystem::path relative;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment == ".." || segment.find('\0') != std::string_view::npos) {
            response.status = 403;
            response.set_content("outside the served directory", "text/plain");
            return;
        }
        if (!segment.empty() && segment != ".") {
            relative /= segment;
        }
    }

    std::filesystem::path file = route.directory / relative;
    std::error_code ec;
    if (relative.empty() || !std::filesystem::is_regular_file(file, ec)) {
        response.status = 404;
        response.set_content("no such file", "text/plain");
        return;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        response.status = 500;
        response.set_content("cannot read the file", "text/plain");
        return;
    }
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    response.set_content(content, ContentTypeFor(file));
}

void LocalHttpServer::Drop(const Route& route, const httplib::Request& request,
                           httplib::Response& response) const {
    int fd = FindServerSocket(m_port, request.remote_port);
    if (fd < 0) {
        // Fails the test's expectation of a dropped connection loudly instead of hanging it.
        response.status = 500;
        response.set_content("cannot find the connection to drop", "text/plain");
        return;
    }
    if (route.dropPoint == DropPoint::kMidHeaders) {
        constexpr std::string_view kPartial = "HTTP/1.1 200 OK\r\nContent-Le";
        [[maybe_unused]] ssize_t sent = ::send(fd, kPartial.data(), kPartial.size(), MSG_NOSIGNAL);
    }
    // httplib's own answer then fails to send, and it closes the descriptor as usual.
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace sheetlens::testing
