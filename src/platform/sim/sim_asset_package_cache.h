#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/asset_packages.h"
#include "platform/headless/unexpected_call_log.h"

namespace sheetlens {

// The scripted download of one package link.
struct SimPackageAnswer {
    // Names of the assets the package holds.
    std::vector<std::string> assets;
    // A transport error; when set the load fails with it and nothing is stored.
    std::string error;
    // Pump() calls until the load is done; 0 makes it done at once.
    int pumpsUntilDone = 1;
    // Progress after the first, second, ... Pump() while running; a missing step repeats the last one (0
    // without any).
    std::vector<float> progressSteps;

    static SimPackageAnswer Assets(std::vector<std::string> names, int pumpsUntilDone = 1,
                                   std::vector<float> progressSteps = {}) {
        return {std::move(names), {}, pumpsUntilDone, std::move(progressSteps)};
    }
    static SimPackageAnswer Failure(std::string error, int pumpsUntilDone = 1) {
        return {{}, std::move(error), pumpsUntilDone, {}};
    }
};

// An asset of a SimAssetPackageCache package: a name and nothing to draw.
class SimAsset final : public Asset {
  public:
    explicit SimAsset(std::string name) : m_name(std::move(name)) {}
    const std::string& Name() const override { return m_name; }

  private:
    std::string m_name;
};

// An in-memory package cache. Packages in the cache (stored by a test or by an earlier successful
// download) load after one Pump without consulting the script; others are downloaded as scripted and
// stored under their link and version when the download succeeds. Downloading an unscripted link, and
// asking anything while the cache is not ready, is noted as unexpected and fails. The cache must
// outlive its loads.
class SimAssetPackageCache final : public AssetPackageCache {
  public:
    SimAssetPackageCache();
    ~SimAssetPackageCache() override;
    SimAssetPackageCache(const SimAssetPackageCache&) = delete;
    SimAssetPackageCache& operator=(const SimAssetPackageCache&) = delete;

    void Script(std::string url, SimPackageAnswer answer) {
        m_script.insert_or_assign(std::move(url), std::move(answer));
    }
    void Store(std::string url, int version, std::vector<std::string> assets);
    // Ready from the start unless a test says otherwise.
    void SetReady(bool ready) { m_ready = ready; }
    void SetUnexpectedCallHook(UnexpectedCallLog::Hook hook) { m_unexpected.SetHook(std::move(hook)); }

    bool IsReady() const override { return m_ready; }
    bool IsCached(std::string_view url, int version) const override;
    std::unique_ptr<AssetPackageLoad> LoadFromCacheOrDownload(std::string_view url, int version) override;
    void Pump() override;

    // Every load as "Cache <url> <version>" or "Download <url> <version>", in order.
    const std::vector<std::string>& Calls() const { return m_calls; }
    // Packages of this cache whose Unload was called.
    int UnloadedPackages() const { return *m_unloaded; }
    std::vector<std::string> UnexpectedCalls() const { return m_unexpected.Calls(); }

  private:
    struct LoadState;
    class SimLoad;
    class MemoryPackage;
    using Key = std::pair<std::string, int>;

    std::unique_ptr<AssetPackageLoad> Start(std::string url, int version, SimPackageAnswer answer,
                                            bool store);
    void Complete(LoadState& state);

    std::map<std::string, SimPackageAnswer, std::less<>> m_script;
    std::map<Key, std::vector<std::string>> m_cache;
    bool m_ready = true;
    std::vector<std::weak_ptr<LoadState>> m_running;
    std::vector<std::string> m_calls;
    std::shared_ptr<int> m_unloaded = std::make_shared<int>(0);
    mutable UnexpectedCallLog m_unexpected;
};

}  // namespace sheetlens
