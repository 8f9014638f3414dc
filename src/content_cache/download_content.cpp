#include "content_cache/download_content.h"

#include <algorithm>
#include <utility>

#include "catalog/content_kinds.h"
#include "catalog/get_spreadsheet_data.h"
#include "catalog/internet_connection.h"
#include "categories/manage_categories.h"
#include "content_cache/manage_loaders.h"
#include "platform/files.h"
#include "platform/storage_layout.h"
#include "tracking/generate_trackers.h"

namespace sheetlens {

namespace {

void Show(SceneObject* object, bool shown) {
    if (object != nullptr) {
        object->SetActive(shown);
    }
}

}  // namespace

class DownloadContent::WalkGuard {
  public:
    explicit WalkGuard(DownloadContent& owner) : m_owner(&owner) { owner.m_walking = true; }
    ~WalkGuard() {
        // The walk may be owned by another component and outlive this one.
        if (DownloadContent* owner = m_owner.get()) {
            owner->m_walking = false;
            // However the walk ended: its last rows' versions go to the store too.
            owner->SaveRowVersions();
        }
    }
    WalkGuard(const WalkGuard&) = delete;
    WalkGuard& operator=(const WalkGuard&) = delete;

  private:
    Weak<DownloadContent> m_owner;
};

void DownloadContent::Start() {
    GetSpreadsheetData = FindObjectOfType<sheetlens::GetSpreadsheetData>();
    GenerateTrackers = FindObjectOfType<sheetlens::GenerateTrackers>();
    InternetConnection = FindObjectOfType<sheetlens::InternetConnection>();
    manageLoaders = FindObjectOfType<sheetlens::manageLoaders>();
    ManageCategories = FindObjectOfType<sheetlens::ManageCategories>();
    DeviceDataPath = ChooseDataDirectory(platform());
}

void DownloadContent::Preload() {
    StartTask(PreloadContent());
}

void DownloadContent::PreloadWithoutPopups() {
    log().Info("PreloadWithoutPopups");
    StartTask(PreloadContent());
}

FrameTask DownloadContent::PreloadContent() {
    // Two walks would share the working fields and the panels; the first one finishes the job.
    if (m_walking) {
        log().Info("Preloading is already running");
        co_return;
    }
    const WalkGuard guard(*this);
    m_failedMarkers.clear();
    m_walkedMarkers = 0;
    m_failedCategory = SelectedCategory();
    if (ManageCategories != nullptr) {
        ManageCategories->HideFetchProblem();
    }

    log().Info("<color=green>STARTED TRACKER DOWNLOAD (PreloadContent)</color>");
    co_await WaitForSeconds(0.1);
    if (GetSpreadsheetData == nullptr) {
        log().Error("Preloading needs the catalog loader in the scene");
        co_return;
    }

    Amount = static_cast<int>(GetSpreadsheetData->markers.size());
    log().Info("Tracker Amount: {}", Amount);
    if (LoadFirstTime) {
        CreateContentList();
        LoadFirstTime = false;
    }
    VersionControl();
    if (manageLoaders != nullptr) {
        Show(manageLoaders->CachePanel, true);
    }

    for (int i = 0; i < Amount; ++i) {
        // The catalog can be reloaded while the walk waits; rows that went away are not walked.
        if (static_cast<std::size_t>(i) >= GetSpreadsheetData->markers.size()) {
            break;
        }
        const SpreadsheetContentMetadata& row = GetSpreadsheetData->markers[static_cast<std::size_t>(i)];
        if (row.ImageTargetURL.empty()) {
            continue;
        }
        imageURL = row.ImageTargetURL;
        imageName = std::string(PictureCacheName(imageURL));
        checkFileCachePath = CachePath(DeviceDataPath, imageName);
        // A name that cannot be a file is never in the cache.
        const bool cached = IsSafeFileName(imageName) && platform().files->Exists(checkFileCachePath);
        AmountDownloaded = i + 1;
        const float progress = static_cast<float>(i + 1) / static_cast<float>(Amount);

        if (row.CategoryID != SelectedCategory()) {
            if (manageLoaders != nullptr) {
                manageLoaders->LoadingCache(progress);
            }
            continue;
        }
        ++m_walkedMarkers;
        if (!cached) {
            m_pictureFailed = false;
            co_await PreloadImage(imageURL, checkFileCachePath);
            if (m_pictureFailed) {
                // One missing picture is no reason to leave the category's others unfetched: the
                // row gets no target and no version, so the next walk fetches it again.
                m_failedMarkers.push_back(row.ImageTargetURL);
                if (manageLoaders != nullptr) {
                    manageLoaders->LoadingCache(progress);
                }
                continue;
            }
        }
        co_await Interaction(i);
        if (manageLoaders != nullptr) {
            manageLoaders->LoadingCache(progress);
        }
    }

    AmountDownloaded = 0;
    if (!m_failedMarkers.empty()) {
        ReportFailedMarkers();
        co_return;
    }
    // The opened category is handled even when its rows are not the table's last: the download offer
    // must not stay beside the start offer.
    if (InternetConnection != nullptr) {
        Show(InternetConnection->DownloadPanel, false);
    }
    if (ManageCategories != nullptr) {
        Show(ManageCategories->StartPanel, true);
    }
    if (manageLoaders != nullptr) {
        Show(manageLoaders->CachePanel, false);
    }
}

void DownloadContent::ResetLoadFirstTime() {
    TargetsList.clear();
    targetsURL.clear();
    LoadFirstTime = true;
}

void DownloadContent::ResetLoadingCache() {
    if (manageLoaders != nullptr) {
        manageLoaders->LoadingCache(0);
        Show(manageLoaders->CachePanel, false);
    }
}

void DownloadContent::CreateContentList() {
    if (GetSpreadsheetData == nullptr) {
        return;
    }
    const auto& markers = GetSpreadsheetData->markers;
    const std::size_t rows = std::min(markers.size(), static_cast<std::size_t>(std::max(Amount, 0)));
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string& url = markers[i].ImageTargetURL;
        if (url.empty()) {
            continue;
        }
        std::string name(PictureCacheName(url));
        std::string path = CachePath(DeviceDataPath, name);
        TargetsList.push_back(path);
        targetsURL.emplace_back(std::move(name), std::move(path));
    }
}

void DownloadContent::VersionControl() {
    if (GetSpreadsheetData == nullptr) {
        return;
    }
    const auto& markers = GetSpreadsheetData->markers;
    const int selected = SelectedCategory();
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const SpreadsheetContentMetadata& row = markers[i];
        Version = row.Version;
        VersionInCache = platform().preferences->GetInt(RowVersionKey(static_cast<int>(i)), 0);
        if (VersionInCache < Version && row.CategoryID == selected) {
            log().Info("Version: {}  Version In Cache: {} ({})", Version, VersionInCache, row.Number);
            DeleteCache(static_cast<int>(i));
        }
    }
}

void DownloadContent::DeleteCache(int i) {
    if (GetSpreadsheetData == nullptr || i < 0 ||
        static_cast<std::size_t>(i) >= GetSpreadsheetData->markers.size()) {
        return;
    }
    const SpreadsheetContentMetadata& row = GetSpreadsheetData->markers[static_cast<std::size_t>(i)];
    // Content files first, in the kind table's order (picture, video, audio); then the marker picture.
    for (const ContentKindInfo& kind : kContentKinds) {
        const std::string& url = row.*(kind.rowUrl);
        if (InDataDirectory(kind.cacheName) && !url.empty()) {
            RemoveCachedFile(ContentCacheName(kind.cacheName, url), "CONTENT FILE DELETED FROM CACHE: ");
        }
    }
    RemoveCachedFile(std::string(PictureCacheName(row.ImageTargetURL)), "TARGET FILE DELETED FROM CACHE: ");
}

FrameTask DownloadContent::Interaction(int i) {
    co_await WaitForSeconds(0.02);
    if (GetSpreadsheetData == nullptr || i < 0 ||
        static_cast<std::size_t>(i) >= GetSpreadsheetData->markers.size()) {
        co_return;
    }
    if (GenerateTrackers != nullptr) {
        // Not awaited: targets build on while the walk goes on, and the walk's failure stops them too.
        StartTask(GenerateTrackers->LoadTracker(i));
    }
    const int rowVersion = GetSpreadsheetData->markers[static_cast<std::size_t>(i)].Version;
    platform().preferences->SetInt(RowVersionKey(i), rowVersion);
    m_versionsUnsaved = true;
    // Saving after every row rewrites the whole store each time, so a walk's writes would grow with the
    // square of its rows. At most once a second and at the end: a crash only repeats some downloads.
    if (!m_lastVersionSave || time().time - *m_lastVersionSave >= kVersionSaveInterval) {
        SaveRowVersions();
    }
    if (i + 1 == Amount) {
        if (InternetConnection != nullptr) {
            Show(InternetConnection->DownloadPanel, false);
        }
        if (debug) {
            log().Info("<color=green>Trackers download completed.</color>");
        }
    }
}

FrameTask DownloadContent::PreloadImage(std::string imageURL, std::string CachePath) {
    // Sheet cells may hold any link; only remote pictures are fetched, never local files.
    if (!IsRemoteContentUrl(imageURL)) {
        log().Error("Marker picture link refused, only http and https are fetched: {}", imageURL);
        FailMarkerPicture(imageURL);
        co_return;
    }
    std::unique_ptr<Download> download = platform().downloads->Start(imageURL, DownloadKind::Picture);
    co_await WaitForDownload(*download);
    if (download->Failed()) {
        log().Error("Marker picture download failed: {} ({})", imageURL, download->ErrorText());
        download.reset();
        FailMarkerPicture(imageURL);
        co_return;
    }

    Result<Image> decoded = platform().codec->Decode(download->Body());
    download.reset();
    if (!decoded) {
        // Never cache what is not a picture; the row goes on as one whose picture is not stored.
        log().Error("Marker picture could not be decoded: {} ({})", imageURL, decoded.error());
        co_return;
    }
    const std::string name(PictureCacheName(imageURL));
    imageSaveTexture = std::make_shared<Texture>();
    imageSaveTexture->name = name;
    imageSaveTexture->Replace(std::move(decoded).value());
    StorePicture(*imageSaveTexture, name, CachePath);
    // Nothing else holds the picture: dropping it frees it before the next row is fetched.
    imageSaveTexture.reset();
}

void DownloadContent::SaveRowVersions() {
    if (!m_versionsUnsaved) {
        return;
    }
    platform().preferences->Save();
    m_versionsUnsaved = false;
    m_lastVersionSave = time().time;
}

void DownloadContent::OnDestroy() {
    SaveRowVersions();
}

int DownloadContent::SelectedCategory() const {
    return ManageCategories != nullptr ? ManageCategories->SelectedCategoryID : 0;
}

void DownloadContent::RemoveCachedFile(const std::string& name, const char* logPrefix) {
    // A name that cannot be a file was never stored, so there is nothing to remove.
    if (!IsSafeFileName(name)) {
        return;
    }
    const std::string path = CachePath(DeviceDataPath, name);
    if (!platform().files->Exists(path)) {
        return;
    }
    if (Status removed = platform().files->Delete(path); !removed) {
        log().Error("Cached file could not be deleted: {} ({})", path, removed.error());
        return;
    }
    if (debug) {
        log().Info("{}{}", logPrefix, path);
    }
}

void DownloadContent::StorePicture(const Texture& picture, const std::string& name, const std::string& path) {
    const PictureEncoding encoding = PictureEncodingFor(name);
    if (encoding == PictureEncoding::Unsupported) {
        log().Info("Image extension is not supported");
        return;
    }
    if (!IsSafeFileName(name)) {
        log().Error("Marker picture not stored, its name cannot be a file name: '{}'", name);
        return;
    }
    const bool png = encoding == PictureEncoding::Png;
    Result<Bytes> encoded = png ? platform().codec->EncodePng(picture.image)
                                : platform().codec->EncodeJpeg(picture.image, kCacheJpegQuality);
    if (!encoded) {
        log().Error("Marker picture could not be encoded: {} ({})", path, encoded.error());
        return;
    }
    if (Status written = platform().files->WriteBytes(path, *encoded); !written) {
        log().Error("Marker picture could not be written: {} ({})", path, written.error());
        return;
    }
    if (debug && png) {
        log().Info("File Saved (Image *.png): {}", path);
    } else if (debug) {
        log().Info("File Saved (Image *.jpg): {}", path);
    }
}

void DownloadContent::FailMarkerPicture(const std::string& url) {
    log().Error("No Internet Connection - While Image Targets were downloaded");
    log().Error("Marker picture could not be fetched: {}", url);
    m_pictureFailed = true;
}

void DownloadContent::ReportFailedMarkers() {
    const int failed = static_cast<int>(m_failedMarkers.size());
    std::string names;
    for (const std::string& url : m_failedMarkers) {
        names += (names.empty() ? "" : ", ") + url;
    }
    log().Error("{} of {} markers could not be fetched: {}", failed, m_walkedMarkers, names);
    if (ManageCategories != nullptr) {
        Show(ManageCategories->DownloadPanel, true);
        Show(ManageCategories->StartPanel, false);
        ManageCategories->ShowFetchProblem(failed, m_walkedMarkers);
    }
    if (InternetConnection != nullptr) {
        Show(InternetConnection->DownloadPanel, true);
        if (!platform().network->IsReachable()) {
            Show(InternetConnection->NoInternetConnection, true);
        }
    }
    if (manageLoaders != nullptr) {
        manageLoaders->LoadingCache(0);
        Show(manageLoaders->CachePanel, false);
    }
}

}  // namespace sheetlens
