/*
 * Loads asset packages through a folder on disk, downloading those it lacks.
 * LoadFromCacheOrDownload only decides where a package comes from and hands back a handle;
 * reading, checking and storing happen in Pump, so a load makes no progress unless Pump is called
 * repeatedly. The handle and the cache share one state record, owned by the handle and watched
 * weakly by the cache, so dropping the handle cancels the load.
 */
#include "platform/portable/asset_packages/zip_asset_package_cache.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/storage_layout.h"

namespace sheetlens {

namespace {

Result<std::vector<std::uint8_t>> ReadPackageFile(const std::string& path, std::uint64_t limit) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return Error{fmt::format("asset package: {} cannot be read ({})", path, error.message())};
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > limit) {
        return Error{
            fmt::format("asset package: {} bytes is more than the {} a package may have", size, limit)};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open and a file that shrank after it was measured both fail this one
    // test, since read sets the fail bit when it gets fewer bytes than asked.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return Error{fmt::format("asset package: {} cannot be read", path)};
    }
    return bytes;
}

}  // namespace

// Written by the cache and read through Load. Once done is set, Pump skips the record, so its
// result no longer changes.
struct ZipAssetPackageCache::LoadState {
    std::string url;
    std::string path;
    std::string partPath;
    bool fromCache = false;
    std::unique_ptr<Download> download;
    bool done = false;
    float progress = 0;
    std::string error;
    std::shared_ptr<AssetPackage> package;
};

class ZipAssetPackageCache::Load final : public AssetPackageLoad {
  public:
    explicit Load(std::shared_ptr<LoadState> state) : m_state(std::move(state)) {}

    const std::string& Url() const override { return m_state->url; }
    bool IsDone() const override { return m_state->done; }
    // A failed download leaves the stored progress below 1, so done decides here: a finished load
    // reports 1 whether it succeeded or not.
    float Progress() const override { return m_state->done ? 1.0F : m_state->progress; }
    const std::string& ErrorText() const override { return m_state->error; }
    std::shared_ptr<AssetPackage> Package() const override {
        return Succeeded() ? m_state->package : nullptr;
    }

  private:
    // Owned here: destroying the load destroys the download with it, which abandons the transfer.
    std::shared_ptr<LoadState> m_state;
};

ZipAssetPackageCache::ZipAssetPackageCache(std::string folder, DownloadService& downloads,
                                           const PictureCodec& codec, AssetPackageLimits limits)
    : m_folder(std::move(folder)), m_downloads(downloads), m_codec(codec), m_limits(limits) {
    // The error_code overload keeps the constructor from throwing on a filesystem error. An
    // existing folder is no error, and an empty m_folderError means the folder is usable.
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    if (error) {
        m_folderError = fmt::format("asset package cache: {} cannot be made ({})", m_folder, error.message());
    }
}

ZipAssetPackageCache::~ZipAssetPackageCache() = default;

std::string ZipAssetPackageCache::PathFor(std::string_view url, int version) const {
    return CachePath(m_folder, AssetPackageCacheName(url, version));
}

bool ZipAssetPackageCache::IsCached(std::string_view url, int version) const {
    std::error_code error;
    return std::filesystem::is_regular_file(PathFor(url, version), error);
}

std::unique_ptr<AssetPackageLoad> ZipAssetPackageCache::LoadFromCacheOrDownload(std::string_view url,
                                                                                int version) {
    auto state = std::make_shared<LoadState>();
    state->url = std::string(url);
    state->path = PathFor(url, version);
    state->partPath = state->path + ".part";
    // This load is finished from the start and is not added to m_running, so the caller sees the
    // failure without a Pump.
    if (!m_folderError.empty()) {
        state->done = true;
        state->error = m_folderError;
        return std::make_unique<Load>(std::move(state));
    }
    // Decided once, here. Even a cached package is not done on return; it is opened by the next
    // Pump.
    state->fromCache = IsCached(url, version);
    if (!state->fromCache) {
        state->download =
            m_downloads.Start(DownloadRequest{state->url, state->partPath, DownloadKind::Package});
    }
    // The list takes a weak reference, so this must come before the move below empties the
    // pointer.
    m_running.push_back(state);
    return std::make_unique<Load>(std::move(state));
}

void ZipAssetPackageCache::Pump() {
    // A snapshot: finishing a load may not touch the list, but the walk stays safe if it ever does.
    std::vector<std::shared_ptr<LoadState>> live;
    // Locking holds each state alive through the walk, even if its handle is destroyed meanwhile.
    // Loads that were dropped or are done fall out here.
    for (const auto& weak : m_running) {
        if (auto state = weak.lock(); state && !state->done) {
            live.push_back(std::move(state));
        }
    }
    m_running.assign(live.begin(), live.end());
    for (const auto& state : live) {
        Advance(*state);
    }
    // Drops what finished during this pass, so the list holds only loads that still need work.
    std::erase_if(m_running, [](const std::weak_ptr<LoadState>& weak) {
        auto state = weak.lock();
        return !state || state->done;
    });
}

void ZipAssetPackageCache::Advance(LoadState& state) {
    if (state.fromCache) {
        auto bytes = ReadPackageFile(state.path, m_limits.maxArchiveBytes);
        // Both arms give the same Result type, so a read failure and a refused archive share the
        // error path below.
        auto package = bytes ? ZipAssetPackage::Open(std::move(bytes).value(), m_codec, m_limits)
                             : Result<std::shared_ptr<ZipAssetPackage>>(Error{bytes.error()});
        if (!package) {
            // Only checked packages are stored, so this one was damaged on disk: the next load fetches it
            // again instead of failing for ever.
            std::error_code ignored;
            std::filesystem::remove(state.path, ignored);
        }
        Finish(state, std::move(package));
        return;
    }
    // Just below 1 until the package has been checked, which the caller's wait for completion covers.
    state.progress = std::min(state.download->Progress(), 0.99F);
    // An unfinished download is looked at again on the next Pump. Past this point the load
    // finishes within this call.
    if (!state.download->IsDone()) {
        return;
    }
    if (state.download->Failed()) {
        state.done = true;
        // The text is copied before the download that supplied it is destroyed.
        state.error = state.download->ErrorText();
        state.download.reset();
        return;
    }
    state.download.reset();
    auto bytes = ReadPackageFile(state.partPath, m_limits.maxArchiveBytes);
    auto package = bytes ? ZipAssetPackage::Open(std::move(bytes).value(), m_codec, m_limits)
                         : Result<std::shared_ptr<ZipAssetPackage>>(Error{bytes.error()});
    if (package) {
        // Reads every asset, which the cached path above does not repeat: a file gets its final
        // name only after passing this.
        if (Status checked = package.value()->CheckAllAssets(); !checked) {
            package = Error{checked.error()};
        }
    }
    std::error_code error;
    if (package) {
        // The archive was read into memory whole, so the open package does not depend on the file
        // being renamed. If the rename fails, the load fails too, although the package itself
        // passed.
        std::filesystem::rename(state.partPath, state.path, error);
        if (error) {
            package =
                Error{fmt::format("asset package: {} cannot be stored ({})", state.path, error.message())};
        }
    }
    // Reached by a failed read, open, check or rename alike, so no temp file is kept for a later
    // load. The outcome of the removal is not looked at.
    if (!package) {
        std::filesystem::remove(state.partPath, error);
    }
    Finish(state, std::move(package));
}

void ZipAssetPackageCache::Finish(LoadState& state, Result<std::shared_ptr<ZipAssetPackage>> package) {
    state.done = true;
    state.progress = 1;
    if (package) {
        state.package = std::move(package).value();
    } else {
        state.error = package.error();
    }
}

}  // namespace sheetlens
