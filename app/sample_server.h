#pragma once

// Serves the sample catalog on 127.0.0.1 the way the spreadsheet service and a content host would:
// both tables at the spreadsheet service's CSV export path, the content files under /content/.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace sheetlens {

class SampleServer {
  public:
    // The sample tables name their content at kSampleContentBase; they are served with that replaced by
    // this server's own address, whatever port it got.
    static constexpr const char* kSampleContentBase = "http://127.0.0.1:8765";

    static Result<std::unique_ptr<SampleServer>> Start(const std::string& samplesDirectory);
    // The sample table `file` ("markers.csv", "categories.csv") with its content links pointing at
    // `baseUrl`, for servers of other kinds (tests with faults) that serve the sample catalog.
    static Result<std::string> ReadTable(const std::string& samplesDirectory, std::string_view file,
                                         std::string_view baseUrl);
    ~SampleServer();
    SampleServer(const SampleServer&) = delete;
    SampleServer& operator=(const SampleServer&) = delete;

    // "http://127.0.0.1:PORT"
    const std::string& baseUrl() const { return m_baseUrl; }
    // The settings file that points the app at this server, with the debug log on, the network on and
    // its data kept in `dataDirectory`.
    nlohmann::json Settings(const std::string& dataDirectory) const;

  private:
    SampleServer() = default;
    struct State;
    std::unique_ptr<State> m_state;
    std::string m_baseUrl;
};

}  // namespace sheetlens
