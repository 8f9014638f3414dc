/*
 * Runs an HTTP server on a thread of its own that answers with two CSV tables and a content folder
 * from a samples directory. Start binds before it listens, because the port the system picks
 * becomes part of the base address that the table handler copies. A table request reads its file
 * afresh and has its content links rewritten to that address.
 */
#include "sample_server.h"

#include <httplib.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace sheetlens {

// The listening thread works on `server` by reference, so this state has to stay in place until
// that thread has ended.
struct SampleServer::State {
    httplib::Server server;
    std::thread thread;
};

namespace {

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match at every step and the loop would not
// end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

Result<std::string> SampleServer::ReadTable(const std::string& samplesDirectory, std::string_view file,
                                            std::string_view baseUrl) {
    const std::string path = samplesDirectory + "/" + std::string(file);
    // Binary mode keeps the file's line ends as they are.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error{"samples: cannot read " + path};
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string csv = text.str();
    ReplaceAll(csv, kSampleContentBase, baseUrl);
    return csv;
}

// The sheet names must stay equal to the ones the request handler compares with. The key is free,
// since the handler's path accepts one or more characters other than a slash.
nlohmann::json SampleServer::Settings(const std::string& dataDirectory) const {
    return {
        {"GetSpreadsheetData",
         {{"SpreadsheetService", m_baseUrl},
          {"Marker_SpreadsheetKey", "sample"},
          {"Marker_SheetName", "Markers"},
          {"Category_SpreadsheetKey", "sample"},
          {"Category_SheetName", "Categories"}}},
        {"DownloadContent", {{"debug", true}}},
        {"app", {{"dataDirectory", dataDirectory}, {"network", "on"}}},
    };
}

Result<std::unique_ptr<SampleServer>> SampleServer::Start(const std::string& samplesDirectory) {
    // The constructor is private, which make_unique cannot reach.
    std::unique_ptr<SampleServer> server(new SampleServer());
    server->m_state = std::make_unique<State>();
    httplib::Server& http = server->m_state->server;
    if (!http.set_mount_point("/content", samplesDirectory + "/content")) {
        return Error{"samples: no content folder in " + samplesDirectory};
    }
    const int port = http.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        return Error{"samples: cannot listen on 127.0.0.1"};
    }
    server->m_baseUrl = "http://127.0.0.1:" + std::to_string(port);
    // /spreadsheets/d/KEY/gviz/tq?tqx=out:csv&sheet=NAME answers with the sheet's CSV; the sheet names
    // of the sample are "Markers" and "Categories".
    http.Get(R"(/spreadsheets/d/([^/]+)/gviz/tq)",
             [samplesDirectory, base = server->m_baseUrl](const httplib::Request& request,
                                                          httplib::Response& response) {
                 const std::string sheet = request.get_param_value("sheet");
                 const std::string file = sheet == "Markers"      ? "markers.csv"
                                          : sheet == "Categories" ? "categories.csv"
                                                                  : "";
                 // An unknown sheet leaves `file` empty and so gets the same 404 as a request for
                 // another output format.
                 if (request.get_param_value("tqx") != "out:csv" || file.empty()) {
                     response.status = 404;
                     response.set_content("<html><body>No such sheet</body></html>", "text/html");
                     return;
                 }
                 Result<std::string> csv = ReadTable(samplesDirectory, file, base);
                 if (!csv) {
                     response.status = 500;
                     return;
                 }
                 response.set_content(*csv, "text/csv");
             });
    // The socket already listens: requests queue until the accept loop runs.
    server->m_state->thread = std::thread([&http] { http.listen_after_bind(); });
    // stop() does nothing to a server that is not running yet, so the destructor could not end it.
    while (!http.is_running()) {
        std::this_thread::yield();
    }
    return server;
}

// Joins before the members go, since destroying a std::thread that is still joinable ends the
// program. After a failed Start there is no thread to join.
SampleServer::~SampleServer() {
    if (m_state) {
        m_state->server.stop();
        if (m_state->thread.joinable()) {
            m_state->thread.join();
        }
    }
}

}  // namespace sheetlens
