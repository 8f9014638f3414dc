#pragma once

// The desktop platform as the app runs it: the network can be forced on or off (by the settings file
// or a script step), and while it is off, http(s) downloads fail as they would without a connection.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "settings.h"

namespace sheetlens {

class SwitchableNetwork final : public Network {
  public:
    explicit SwitchableNetwork(std::unique_ptr<Network> probe) : m_probe(std::move(probe)) {}
    // nullopt: ask the probe.
    void Force(std::optional<bool> reachable) { m_forced = reachable; }
    bool IsReachable() const override { return m_forced ? *m_forced : m_probe->IsReachable(); }

  private:
    std::unique_ptr<Network> m_probe;
    std::optional<bool> m_forced;
};

class NetworkGatedDownloads final : public DownloadService {
  public:
    NetworkGatedDownloads(std::unique_ptr<DownloadService> inner, const Network& network)
        : m_inner(std::move(inner)), m_network(network) {}

    std::unique_ptr<Download> Start(const DownloadRequest& request) override;
    void Pump() override { m_inner->Pump(); }

  private:
    std::unique_ptr<DownloadService> m_inner;
    const Network& m_network;
};

struct AppPlatform {
    Platform platform;
    SwitchableNetwork* network = nullptr;  // into `platform`
    // Informational lines about how the backends were set up (which video link resolver), for the
    // debug log of the commands that run scenes.
    std::vector<std::string> notices;
};

// The real backends with the app settings applied; `onError` receives backend errors that have no
// caller to go to (a corrupt preference file).
Result<AppPlatform> MakeAppPlatform(const AppSettings& settings,
                                    std::function<void(std::string_view)> onError);

}  // namespace sheetlens
