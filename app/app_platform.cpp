#include "app_platform.h"

#include <string>

#include "platform/desktop/desktop_device.h"
#include "platform/desktop/desktop_platform.h"

namespace sheetlens {

namespace {

// What a transfer looks like when there is no connection: done at once, with an error.
class UnreachableDownload final : public Download {
public:
    explicit UnreachableDownload(std::string url) : m_url(std::move(url)), m_error("network unreachable") {}
    const std::string& Url() const override { return m_url; }
    bool IsDone() const override { return true; }
    float Progress() const override { return 1; }
    const std::string& ErrorText() const override { return m_error; }
    long StatusCode() const override { return 0; }
    std::span<const std::uint8_t> Body() const override { return {}; }

private:
    std::string m_url;
    std::string m_error;
};

bool IsNetworkUrl(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("HTTP://") ||
           url.starts_with("HTTPS://");
}

}  // namespace

std::unique_ptr<Download> NetworkGatedDownloads::Start(const DownloadRequest& request) {
    if (IsNetworkUrl(request.url) && !m_network.IsReachable()) {
        return std::make_unique<UnreachableDownload>(request.url);
    }
    return m_inner->Start(request);
}

Result<AppPlatform> MakeAppPlatform(const AppSettings& settings, std::function<void(std::string_view)> onError) {
    DesktopSettings desktop;
    desktop.dataDirectory = settings.dataDirectory;
    desktop.onError = std::move(onError);
    if (!settings.platform.empty()) {
        const auto identity = ParseRuntimePlatform(settings.platform);
        if (!identity) {
            return Error{"settings: unknown platform '" + settings.platform + "'"};
        }
        desktop.identity = *identity;
    }
    AppPlatform app{MakeDesktopPlatform(desktop), nullptr};
    auto network = std::make_unique<SwitchableNetwork>(std::move(app.platform.network));
    if (settings.network != NetworkMode::Auto) {
        network->Force(settings.network == NetworkMode::On);
    }
    app.network = network.get();
    app.platform.downloads = std::make_unique<NetworkGatedDownloads>(std::move(app.platform.downloads), *network);
    app.platform.network = std::move(network);
    return app;
}

}  // namespace sheetlens
