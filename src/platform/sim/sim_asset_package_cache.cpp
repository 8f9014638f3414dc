/*
 * Plays back package loads from memory, moved forward by Pump instead of by real time. A load
 * request picks an answer (cached names, a scripted download or a failure), and Start turns it
 * into a LoadState owned by the returned SimLoad, while the cache keeps a weak pointer to it as
 * long as it runs. Pump counts running states up to their answer's pumpsUntilDone; Complete then
 * fills in the error or the package and, for a download, the cache entry. Packages share one
 * unload counter with the cache.
 */
#include "platform/sim/sim_asset_package_cache.h"

#include <algorithm>

namespace sheetlens {

class SimAssetPackageCache::MemoryPackage final : public AssetPackage {
  public:
    MemoryPackage(const std::vector<std::string>& names, std::shared_ptr<int> unloaded)
        : m_unloaded(std::move(unloaded)) {
        for (const auto& name : names) {
            m_assets.push_back(std::make_shared<const SimAsset>(name));
        }
    }

    Result<std::shared_ptr<const Asset>> LoadAsset(std::string_view name) override {
        if (m_isUnloaded) {
            return Error{"the package is unloaded"};
        }
        if (name.empty()) {
            return Error{"an asset name is required"};
        }
        for (const auto& asset : m_assets) {
            if (asset->Name() == name) {
                return std::shared_ptr<const Asset>(asset);
            }
        }
        // An unknown name is a success that holds a null pointer, not an Error, so a caller has to
        // check for both.
        return std::shared_ptr<const Asset>();
    }

    void Unload() override {
        // The flag makes a repeated Unload do nothing, so one package raises the shared counter at
        // most once.
        if (!m_isUnloaded) {
            m_isUnloaded = true;
            // Drops just the package's own references; an asset already handed out by LoadAsset
            // lives on through its shared_ptr.
            m_assets.clear();
            ++*m_unloaded;
        }
    }

  private:
    std::vector<std::shared_ptr<const SimAsset>> m_assets;
    std::shared_ptr<int> m_unloaded;
    bool m_isUnloaded = false;
};

struct SimAssetPackageCache::LoadState {
    std::string url;
    int version = 0;
    SimPackageAnswer answer;
    bool store = false;  // a download that goes into the cache when it succeeds
    int pumps = 0;
    bool done = false;
    std::string error;
    std::shared_ptr<AssetPackage> package;
};

class SimAssetPackageCache::SimLoad final : public AssetPackageLoad {
  public:
    explicit SimLoad(std::shared_ptr<LoadState> state) : m_state(std::move(state)) {}

    const std::string& Url() const override { return m_state->url; }
    bool IsDone() const override { return m_state->done; }
    float Progress() const override {
        if (m_state->done) {
            return 1.0F;
        }
        const auto& steps = m_state->answer.progressSteps;
        if (m_state->pumps == 0 || steps.empty()) {
            return 0.0F;
        }
        // Pump n reports step n, and the last step once they run out: with steps {0.2, 0.5}, pump
        // 1 gives 0.2 and pumps 2 and 3 give 0.5. The check above keeps the index from going below
        // zero.
        return steps[std::min<std::size_t>(static_cast<std::size_t>(m_state->pumps), steps.size()) - 1];
    }
    const std::string& ErrorText() const override { return m_state->error; }
    std::shared_ptr<AssetPackage> Package() const override { return m_state->package; }

  private:
    std::shared_ptr<LoadState> m_state;
};

SimAssetPackageCache::SimAssetPackageCache() = default;
SimAssetPackageCache::~SimAssetPackageCache() = default;

void SimAssetPackageCache::Store(std::string url, int version, std::vector<std::string> assets) {
    // Replaces the names stored earlier under the same link and version; other versions of the
    // link keep their own entries.
    m_cache.insert_or_assign(Key{std::move(url), version}, std::move(assets));
}

bool SimAssetPackageCache::IsCached(std::string_view url, int version) const {
    if (!m_ready) {
        m_unexpected.Record("IsCached before the cache is ready: " + std::string(url));
        return false;
    }
    return m_cache.contains(Key{std::string(url), version});
}

std::unique_ptr<AssetPackageLoad> SimAssetPackageCache::LoadFromCacheOrDownload(std::string_view url,
                                                                                int version) {
    std::string link(url);
    if (!m_ready) {
        m_unexpected.Record("LoadFromCacheOrDownload before the cache is ready: " + link);
        // Zero pumps means Start completes the load before returning it, so the caller gets a load
        // that is already done and failed.
        return Start(link, version, SimPackageAnswer::Failure("asset-package cache not ready", 0), false);
    }
    auto cached = m_cache.find(Key{link, version});
    if (cached != m_cache.end()) {
        m_calls.push_back("Cache " + link + " " + std::to_string(version));
        // Assets defaults to one pump, so even a cached package is not done until the next Pump.
        return Start(link, version, SimPackageAnswer::Assets(cached->second), false);
    }
    m_calls.push_back("Download " + link + " " + std::to_string(version));
    auto scripted = m_script.find(link);
    if (scripted == m_script.end()) {
        m_unexpected.Record("download of an unscripted package: " + link);
        return Start(link, version, SimPackageAnswer::Failure("unscripted URL: " + link, 0), false);
    }
    // The script entry is copied, not used up, so the same link can be downloaded again, for
    // example under another version.
    return Start(link, version, scripted->second, true);
}

std::unique_ptr<AssetPackageLoad> SimAssetPackageCache::Start(std::string url, int version,
                                                              SimPackageAnswer answer, bool store) {
    auto state = std::make_shared<LoadState>();
    state->url = std::move(url);
    state->version = version;
    state->answer = std::move(answer);
    state->store = store;
    if (state->answer.pumpsUntilDone <= 0) {
        Complete(*state);
    } else {
        m_running.push_back(state);
    }
    // The SimLoad becomes the sole owner, so destroying it early expires the weak pointer in
    // m_running and abandons the download.
    return std::make_unique<SimLoad>(std::move(state));
}

void SimAssetPackageCache::Complete(LoadState& state) {
    state.done = true;
    state.error = state.answer.error;
    // A failed load ends here: it is done, its package stays null and the cache is left untouched.
    if (!state.error.empty()) {
        return;
    }
    state.package = std::make_shared<MemoryPackage>(state.answer.assets, m_unloaded);
    if (state.store) {
        Store(state.url, state.version, state.answer.assets);
    }
}

void SimAssetPackageCache::Pump() {
    std::erase_if(m_running, [this](const std::weak_ptr<LoadState>& weak) {
        auto state = weak.lock();
        if (!state) {
            return true;  // abandoned: a partial download is never stored
        }
        // Counts before comparing: with pumpsUntilDone 2, the first Pump leaves the load running
        // and the second completes it and removes its entry.
        if (++state->pumps >= state->answer.pumpsUntilDone) {
            Complete(*state);
            return true;
        }
        return false;
    });
}

}  // namespace sheetlens
