/*
 * Puts off loading the asset package module until a query or a load needs it, then forwards those
 * calls to the cache the module makes. IsCached and LoadFromCacheOrDownload both go through
 * Backend(), which tries once and keeps either the cache or the reason there is none. Without a
 * cache, a load is answered by an already finished object that carries the reason.
 */
#include "platform/desktop/asset_packages/lazy_asset_package_cache.h"

#include "platform/desktop/asset_packages/asset_package_module.h"
#include "platform/desktop/modules/backend_module.h"

namespace sheetlens {

namespace {

// A load that could not start: done at once with its reason.
class RefusedLoad final : public AssetPackageLoad {
  public:
    RefusedLoad(std::string url, std::string error) : m_url(std::move(url)), m_error(std::move(error)) {}
    const std::string& Url() const override { return m_url; }
    bool IsDone() const override { return true; }
    float Progress() const override { return 1.0F; }
    const std::string& ErrorText() const override { return m_error; }
    std::shared_ptr<AssetPackage> Package() const override { return nullptr; }

  private:
    std::string m_url;
    std::string m_error;
};

}  // namespace

AssetPackageCache* LazyAssetPackageCache::Backend() const {
    if (!m_tried) {
        // Set before the attempt, so a failed load is remembered too and later calls go straight
        // to the stored result.
        m_tried = true;
        Result<void*> entry = LoadBackendEntry(kAssetPackageModule, kAssetPackageModuleEntry);
        if (entry) {
            m_backend.reset(reinterpret_cast<CreateAssetPackageCacheEntry>(*entry)(
                m_folder.c_str(), &m_downloads, &m_codec, &m_limits));
        }
        // Covers both failures: no entry point, or an entry point that returned null and so has no
        // loader error to report.
        if (!m_backend) {
            m_loadError = entry ? std::string("the asset package module made no cache") : entry.error();
        }
    }
    return m_backend.get();
}

bool LazyAssetPackageCache::IsCached(std::string_view url, int version) const {
    AssetPackageCache* backend = Backend();
    return backend != nullptr && backend->IsCached(url, version);
}

std::unique_ptr<AssetPackageLoad> LazyAssetPackageCache::LoadFromCacheOrDownload(std::string_view url,
                                                                                 int version) {
    if (AssetPackageCache* backend = Backend()) {
        return backend->LoadFromCacheOrDownload(url, version);
    }
    return std::make_unique<RefusedLoad>(std::string(url), m_loadError);
}

void LazyAssetPackageCache::Pump() {
    // Nothing can be running before the first load, which loads the module.
    if (m_backend) {
        m_backend->Pump();
    }
}

}  // namespace sheetlens
