#pragma once

// Content preloading: the walk that puts the selected category's marker pictures into the cache and
// starts their image targets, and the version check that removes outdated cached files before it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

class GenerateTrackers;
class GetSpreadsheetData;
class InternetConnection;
class ManageCategories;
class manageLoaders;

// A marker picture: its cache file name and cache path.
struct Targets {
    Targets(std::string targetName, std::string targetPath)
        : TargetName(std::move(targetName)), TargetPath(std::move(targetPath)) {}
    std::string TargetName;
    std::string TargetPath;
};

class DownloadContent final : public ComponentOf<DownloadContent> {
  public:
    // ---- Peers, found at set-up ----
    sheetlens::GetSpreadsheetData* GetSpreadsheetData = nullptr;
    sheetlens::GenerateTrackers* GenerateTrackers = nullptr;
    sheetlens::InternetConnection* InternetConnection = nullptr;
    sheetlens::manageLoaders* manageLoaders = nullptr;
    sheetlens::ManageCategories* ManageCategories = nullptr;

    bool LoadFirstTime = true;
    bool debug = false;  // designer setting
    int AmountDownloaded = 0;
    int Version = 0;
    int VersionInCache = 0;
    int Amount = 0;
    std::string checkFileCachePath;
    std::string imageName;
    std::string imageURL;
    std::shared_ptr<Texture> imageSaveTexture;
    std::string DeviceDataPath;
    std::vector<Targets> targetsURL;
    std::vector<std::string> TargetsList;

    // ---- Operations ----
    // Bound to a button.
    void Preload();
    void PreloadWithoutPopups();
    // The walk. A second walk started while one runs is refused with an info line.
    FrameTask PreloadContent();
    // Bound to a button.
    void ResetLoadFirstTime();
    void ResetLoadingCache();

    void CreateContentList();
    void VersionControl();
    void DeleteCache(int i);
    FrameTask Interaction(int i);
    FrameTask PreloadImage(std::string imageURL, std::string CachePath);

    bool walking() const { return m_walking; }
    // The marker pictures the last walk could not fetch, and the category it walked; the next walk
    // over that category fetches them (they are not in the cache), and only them.
    const std::vector<std::string>& failedMarkers() const { return m_failedMarkers; }
    int failedCategory() const { return m_failedCategory; }
    // The marker pictures of that category the last walk handled, fetched or failed.
    int walkedMarkers() const { return m_walkedMarkers; }

  protected:
    void Start() override;
    void OnDestroy() override;

  private:
    // Marks a walk as running for as long as its frame lives, so a stopped walk clears the mark too.
    class WalkGuard;

    int SelectedCategory() const;
    void RemoveCachedFile(const std::string& name, const char* logPrefix);
    void StorePicture(const Texture& picture, const std::string& name, const std::string& path);
    void FailMarkerPicture(const std::string& url);
    // The end of a walk that could not fetch every picture: the details panel says how many.
    void ReportFailedMarkers();
    // Saves the preference store if a row's version was set since the last save.
    void SaveRowVersions();

    bool m_walking = false;
    bool m_pictureFailed = false;  // set by a failed marker picture, read by the walk that fetched it
    std::vector<std::string> m_failedMarkers;
    int m_failedCategory = 0;
    int m_walkedMarkers = 0;
    // Frame time of the last save of the rows' versions; none before the first.
    static constexpr double kVersionSaveInterval = 1.0;
    std::optional<double> m_lastVersionSave;
    bool m_versionsUnsaved = false;
};

}  // namespace sheetlens
