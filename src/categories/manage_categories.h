#pragma once

// The category list and a category's details: one item per category row, the details panel with its
// download or start offer, and the selected category that preloading fetches.

#include <memory>
#include <string>
#include <vector>

#include "categories/category_pictures.h"
#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens {

class DownloadContent;
class GetSpreadsheetData;
class ManageCategories;
class OpenWebsite;

// A list item's copy of its category row.
class Cat final : public ComponentOf<Cat> {
  public:
    int ID = 0;
    std::string Category;
    std::string Description;
    std::string ImageURL;
    std::shared_ptr<Picture> Image;  // left empty by the list build
    std::string DownloadButtonName;
    std::string URLButtonName;
    std::string URL;
};

// Forwards a click on a list item to the manager.
class OpenCategory final : public ComponentOf<OpenCategory> {
  public:
    sheetlens::ManageCategories* ManageCategories = nullptr;

    void OpenCategoryDetails();

  protected:
    // Set-up happens when the item is first shown, so that it answers a click from that frame on.
    void Awake() override;
};

class ManageCategories final : public ComponentOf<ManageCategories> {
  public:
    // The list build's share of a frame: at least kMinItemsPerFrame items (so that a short list stands
    // in the frame it starts, whatever the clock), then more while kBuildSecondsPerFrame of wall time
    // have not passed since the build resumed in this frame, at most kMaxItemsPerFrame (for a clock that
    // stands still within a frame). The rest of a 16 ms frame stays with everything else.
    static constexpr int kMinItemsPerFrame = 16;
    static constexpr int kMaxItemsPerFrame = 400;
    static constexpr double kBuildSecondsPerFrame = 0.006;

    // ---- Peers, found at set-up ----
    sheetlens::GetSpreadsheetData* GetSpreadsheetData = nullptr;
    sheetlens::DownloadContent* DownloadContent = nullptr;

    // ---- Designer settings ----
    SceneObject* CategoryPrefab = nullptr;
    SceneObject* CategorySelectionPanel = nullptr;
    SceneObject* CategoryDetails = nullptr;
    ImageView* CategoryDetailImage = nullptr;
    Label* CategoryDetailTitle = nullptr;
    Label* CategoryDetailDescription = nullptr;

    // ---- State ----
    int SelectedCategoryID = 0;
    std::vector<int> categories;

    // ---- Designer settings ----
    SceneObject* DownloadPanel = nullptr;
    SceneObject* LoaderPercentageSlider = nullptr;
    SceneObject* StartPanel = nullptr;
    sheetlens::OpenWebsite* OpenWebsite = nullptr;
    Label* DownloadNameButton = nullptr;
    Label* URLNameButton = nullptr;
    LayoutRect* Content = nullptr;
    SceneObject* VexlorPanel = nullptr;
    // The details panel's note on marker pictures that could not be fetched, and its button that goes
    // on to the camera view with the markers that were.
    SceneObject* FetchProblem = nullptr;
    Label* FetchProblemText = nullptr;
    SceneObject* FetchProblemStart = nullptr;

    // ---- Operations ----
    void GenerateCategories();
    void SetCategoryIDtoList();
    void OpenCategoryDetails(int CategoryID, const std::string& CategoryTitle,
                             const std::string& CategoryDescription, std::shared_ptr<Picture> CategoryImage,
                             const std::string& DownloadButtonName, const std::string& URLButtonName,
                             const std::string& url);
    void CheckIfCategoryDownloadedPreviously(int SelectedCategoryID);
    // Bound to the details panel's back button.
    void BackFromCategoryDetails();
    // "1 of 6 markers could not be fetched", with the way on when some were.
    void ShowFetchProblem(int failed, int total);
    void HideFetchProblem();

    FrameTask GenerateCategoryOneByOne();
    FrameTask CreateNewCategory(int i);
    FrameTask CheckCategoryImage(std::string imageURL, ImageView* categoryImage);
    void SetCat(Cat& cat, int i);

    // The items of the current build, in table order (a rebuild removes the previous build's items).
    const std::vector<Weak<SceneObject>>& items() const { return m_items; }
    // A list build runs: items are still being created (the list's busy sign shows meanwhile).
    bool IsBuildingList() const { return m_build.IsRunning(); }

    void SaveImageToCache();
    void LoadImageFromCache(ImageView* categoryImage);

  protected:
    void Start() override;

  private:
    // Working fields. A build handles one item at a time, and a new build stops the previous one
    // before it starts, so one set serves.
    Weak<SceneObject> m_lastItem;
    std::string m_dataPath;
    std::shared_ptr<Texture> m_cacheTexture;
    CategoryPictures m_pictures;  // decoded cache files, shared by the items that show them
    std::shared_ptr<Texture> m_downloadedTexture;
    std::string m_cachePath;
    std::string m_fileName;
    std::vector<Weak<SceneObject>> m_items;
    TaskHandle m_build;  // the running list build, stopped by the next one
};

}  // namespace sheetlens
