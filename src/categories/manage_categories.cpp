// The category list and details.
//   OpenCategory                  an item's click
//   ManageCategories: the list    set-up, the build chain, one item
//   the item picture              cache look-up, download, cache write and read
//   the details panel             opening, the three offers, the fetched-category record
#include "categories/manage_categories.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "catalog/get_spreadsheet_data.h"
#include "content_cache/download_content.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/storage_layout.h"
#include "presentation/open_website.h"

namespace sheetlens {

namespace {

// Scene references start out null, so a scene that leaves one unset skips that step and the rest
// of the panel still works.
void SetActiveIfSet(SceneObject* object, bool active) {
    if (object != nullptr) {
        object->SetActive(active);
    }
}

void SetTextIfSet(Label* label, const std::string& text) {
    if (label != nullptr) {
        label->text = text;
    }
}

}  // namespace

// ---- OpenCategory ----------------------------------------------------------------------------------

void OpenCategory::Awake() {
    // The member has the same name as the class and hides it here, hence the qualified type.
    ManageCategories = FindObjectOfType<sheetlens::ManageCategories>();
    // Listeners are copied with the button when an item is cloned: one added to the template would
    // make every item open the template's row.
    if (ManageCategories != nullptr && ManageCategories->CategoryPrefab == &gameObject()) {
        return;
    }
    if (auto* button = GetComponent<Button>()) {
        button->AddListener([this] { OpenCategoryDetails(); });
    }
}

void OpenCategory::OpenCategoryDetails() {
    log().Info("Open Category Details: " + name());
    const Cat* cat = GetComponent<Cat>();
    if (ManageCategories == nullptr || cat == nullptr) {
        log().Error("Category details of '{}' couldn't be opened: the item has no Cat or no manager", name());
        return;
    }
    // Passes on whatever the item shows at the moment of the click. Without a view or a picture
    // this is null, and the panel then shows no picture.
    const auto* view = GetComponent<ImageView>();
    ManageCategories->OpenCategoryDetails(cat->ID, cat->Category, cat->Description,
                                          view != nullptr ? view->picture : nullptr, cat->DownloadButtonName,
                                          cat->URLButtonName, cat->URL);
}

// ---- ManageCategories: the list --------------------------------------------------------------------

void ManageCategories::Start() {
    GetSpreadsheetData = FindObjectOfType<sheetlens::GetSpreadsheetData>();
    DownloadContent = FindObjectOfType<sheetlens::DownloadContent>();
    // The template must be hidden before the first build, because its clones start in the same
    // state and are shown one by one.
    SetActiveIfSet(CategoryPrefab, false);
    SetActiveIfSet(CategoryDetails, false);
}

void ManageCategories::GenerateCategories() {
    log().Info("Start Generating Categories");
    platform().preferences->SetInt("version", 1);
    platform().preferences->Save();

    // A rebuild replaces the list: the previous build stops (with its download) and its items go.
    StopTask(m_build);
    // The items are held weakly: one that something else already destroyed yields null here and is
    // skipped.
    for (const Weak<SceneObject>& item : m_items) {
        if (SceneObject* object = item.get()) {
            engine().Destroy(*object);
        }
    }
    m_items.clear();
    m_lastItem = nullptr;

    // The handle is kept so that the next call can stop this build and IsBuildingList can report
    // it.
    m_build = StartTask(GenerateCategoryOneByOne());
    SetActiveIfSet(VexlorPanel, false);
}

FrameTask ManageCategories::GenerateCategoryOneByOne() {
    // Also lets every set-up run (the template is hidden there) when the table was read synchronously.
    co_await WaitForSeconds(0.1);
    // Set-up may have found no loader; a second look lets one that appeared since then serve this
    // build.
    if (GetSpreadsheetData == nullptr) {
        GetSpreadsheetData = FindObjectOfType<sheetlens::GetSpreadsheetData>();
    }
    if (GetSpreadsheetData == nullptr) {
        log().Error("Categories couldn't be generated: there is no catalog loader");
        co_return;
    }
    log().Info("GetSpreadsheetData.categories.Length: {}", GetSpreadsheetData->categories.size());
    // The row count is read again on every pass. A few items a frame: a long list fills over several
    // frames instead of holding the main loop until it stands.
    const Clock* clock = platform().clock.get();
    // Without a clock the time stays 0, so the time share never runs out and kMaxItemsPerFrame
    // alone ends a frame's work: 1000 rows that wait for nothing are built as 400, 400 and 200
    // over three frames.
    const auto now = [clock] { return clock != nullptr ? clock->Now() : 0.0; };
    std::uint64_t frame = engine().time().frameCount;
    double frameStart = now();
    int builtThisFrame = 0;
    for (int i = 0; i < static_cast<int>(GetSpreadsheetData->categories.size()); ++i) {
        // Frames that passed while a picture downloaded have used nothing of the current one, so
        // the count and the start time begin afresh.
        if (engine().time().frameCount != frame) {  // a picture download waited
            frame = engine().time().frameCount;
            frameStart = now();
            // The minimum comes before the clock: 10 items are built in one go however slow they
            // are, while after 16 items and 7 ms the build waits for the next frame.
            builtThisFrame = 0;
        } else if (builtThisFrame >= kMinItemsPerFrame &&
                   (builtThisFrame >= kMaxItemsPerFrame || now() - frameStart >= kBuildSecondsPerFrame)) {
            co_await NextFrame();
            frame = engine().time().frameCount;
            frameStart = now();
            builtThisFrame = 0;
        }
        // Awaited rather than started alongside, because the picture step works through fields
        // that all items share (m_fileName, m_cachePath, m_downloadedTexture). A slow download
        // therefore holds back the items after it.
        co_await CreateNewCategory(i);
        ++builtThisFrame;
    }
}

FrameTask ManageCategories::CreateNewCategory(int i) {
    log().Info("Cat: {}", i);
    if (CategoryPrefab == nullptr) {
        log().Error("Category {} couldn't be created: there is no item template", i);
        co_return;
    }
    // The template is hidden, so the copy starts hidden and is shown once its picture step is over.
    SceneObject& item = engine().Instantiate(*CategoryPrefab, CategoryPrefab->parent());
    m_lastItem = &item;
    // Recorded before anything can fail, so that the next rebuild also removes an item that could
    // not be filled.
    m_items.emplace_back(&item);

    Cat* cat = item.GetComponent<Cat>();
    if (cat == nullptr) {
        log().Error("Category {} couldn't be filled: the item template has no Cat", i);
        co_return;
    }
    SetCat(*cat, i);
    if (!item.children().empty()) {
        // The title goes to the first child, so the template's child order matters; a first child
        // without a Label leaves the title unset.
        SetTextIfSet(item.children().front()->GetComponent<Label>(), cat->Category);
    }
    item.SetName(std::to_string(cat->ID));

    if (cat->ImageURL.empty()) {
        co_return;  // never shown
    }
    // The link is passed by value: the picture step keeps its own copy while it waits, independent
    // of the item's Cat.
    co_await CheckCategoryImage(cat->ImageURL, item.GetComponent<ImageView>());
}

void ManageCategories::SetCat(Cat& cat, int i) {
    // Copies the row's values, so the item keeps its texts and links when the catalog is reloaded
    // later. The index is not checked here: i must be a row of the current table.
    const CategoryMetadata& row = GetSpreadsheetData->categories[static_cast<std::size_t>(i)];
    cat.ID = row.ID;
    cat.Category = row.Category;
    cat.Description = row.Description;
    cat.ImageURL = row.ImageURL;
    cat.DownloadButtonName = row.DownloadButtonName;
    cat.URLButtonName = row.URLButtonName;
    cat.URL = row.URL;
}

// ---- ManageCategories: the item picture ------------------------------------------------------------

FrameTask ManageCategories::CheckCategoryImage(std::string imageURL, ImageView* categoryImage) {
    // The item may go while its picture downloads (a rebuild destroys it); the view is held weakly.
    const Weak<ImageView> view(categoryImage);
    // An item without an ImageView must be shown as well. It is then reached through m_lastItem,
    // which CreateNewCategory set just before; the local copy stays with this item.
    const Weak<SceneObject> item =
        categoryImage != nullptr ? Weak<SceneObject>(&categoryImage->gameObject()) : m_lastItem;
    log().Info("Download category image: " + imageURL);

    // These three fields are the input of LoadImageFromCache and SaveImageToCache, so they are set
    // before either is called. An empty m_cachePath means that the picture cannot be cached; it is
    // still downloaded and shown, again on each build.
    m_fileName = std::string(PictureCacheName(imageURL));
    m_dataPath = DownloadContent != nullptr ? DownloadContent->DeviceDataPath : std::string();
    m_cachePath.clear();
    if (!IsSafeFileName(m_fileName)) {
        log().Error("Category picture {} isn't cached: '{}' cannot be a file name", imageURL, m_fileName);
    } else if (m_dataPath.empty()) {
        log().Error("Category picture {} isn't cached: there is no data directory", imageURL);
    } else {
        m_cachePath = CachePath(m_dataPath, m_fileName);
    }

    // The cache is tried first, so a picture that was stored once needs no download in later
    // builds.
    if (!m_cachePath.empty() && platform().files->Exists(m_cachePath)) {
        log().Info("LOADED IMAGE FROM CACHE: " + imageURL + " Image name: " + m_fileName);
        LoadImageFromCache(view.get());
    } else if (!IsRemoteContentUrl(imageURL)) {
        log().Error("Category picture {} isn't fetched: only http and https links are", imageURL);
        if (view) {
            view->picture = nullptr;
        }
    } else {
        const auto download = platform().downloads->Start(imageURL, DownloadKind::Picture);
        co_await WaitForDownload(*download);
        // Folds a failed download and a body that is not a picture into one error, so both take
        // the same path below: a log line and an empty view.
        Result<Image> decoded = download->Failed() ? Result<Image>(Error{download->ErrorText()})
                                                   : platform().codec->Decode(download->Body());
        if (!decoded) {
            log().Error("NO SUCH URL: " + imageURL + " Image name: " + m_fileName +
                        ". Or wrong internet connection: " + decoded.error());
            if (view) {
                view->picture = nullptr;
            }
        } else {
            // Kept in a member because SaveImageToCache encodes from it. That happens even when
            // the view has gone, so the download still serves a later build.
            m_downloadedTexture = std::make_shared<Texture>();
            m_downloadedTexture->name = m_fileName;
            m_downloadedTexture->Replace(std::move(decoded).value());
            log().Info("DOWNLOADED CATEGORY IMAGE: " + imageURL + " Image name: " + m_fileName);
            if (view) {
                view->picture = Picture::FromTexture(m_downloadedTexture);
            }
            SaveImageToCache();
        }
    }

    // Reached after success and failure alike: an item whose picture failed is still shown, with
    // its title and its click.
    if (SceneObject* shown = item.get()) {
        shown->SetActive(true);
    }
}

void ManageCategories::SaveImageToCache() {
    if (m_downloadedTexture == nullptr) {
        return;
    }
    // The file name decides the encoding. A picture whose name gives no supported one is shown but
    // not stored, so the next build downloads it again.
    const PictureEncoding encoding = PictureEncodingFor(m_fileName);
    if (encoding == PictureEncoding::Unsupported) {
        log().Info("Image extension is not supported");
        return;
    }
    if (!IsSafeFileName(m_fileName) || m_dataPath.empty()) {
        return;  // refused when the name was taken
    }
    m_cachePath = CachePath(m_dataPath, m_fileName);
    const PictureCodec& codec = *platform().codec;
    Result<Bytes> encoded = encoding == PictureEncoding::Png
                                ? codec.EncodePng(m_downloadedTexture->image)
                                : codec.EncodeJpeg(m_downloadedTexture->image, kCacheJpegQuality);
    // From here on a failure is only logged: the item already has its picture, and just the cache
    // file is missing.
    if (!encoded) {
        log().Error("Category picture {} couldn't be encoded: {}", m_cachePath, encoded.error());
        return;
    }
    if (const Status written = platform().files->WriteBytes(m_cachePath, *encoded); !written) {
        log().Error("Category picture {} couldn't be written: {}", m_cachePath, written.error());
    }
}

void ManageCategories::LoadImageFromCache(ImageView* categoryImage) {
    // Expects m_cachePath and m_fileName from CheckCategoryImage. The file is read even when its
    // picture is already shared, since its content decides whether the shared one still fits.
    const Result<Bytes> bytes = platform().files->ReadBytes(m_cachePath);
    // Items showing the same file share one decoded texture.
    Result<std::shared_ptr<Picture>> picture =
        bytes ? m_pictures.FromCacheFile(m_cachePath, *bytes, m_fileName, *platform().codec)
              : Result<std::shared_ptr<Picture>>(Error{bytes.error()});
    if (!picture) {
        // A cached file is trusted: it is not replaced, the item just shows no picture.
        log().Error("Category picture {} couldn't be read from the cache: {}", m_cachePath, picture.error());
        if (categoryImage != nullptr) {
            categoryImage->picture = nullptr;
        }
        return;
    }
    // Taken before the move below, which gives the picture away. This holds the latest texture
    // only, not the Picture, so it does not keep the shared entry in m_pictures alive.
    m_cacheTexture = (*picture)->texture;
    if (categoryImage != nullptr) {
        categoryImage->picture = std::move(picture).value();
    }
}

// ---- ManageCategories: the details panel -----------------------------------------------------------

void ManageCategories::OpenCategoryDetails(int CategoryID, const std::string& CategoryTitle,
                                           const std::string& CategoryDescription,
                                           std::shared_ptr<Picture> CategoryImage,
                                           const std::string& DownloadButtonName,
                                           const std::string& URLButtonName, const std::string& url) {
    // The preloading walk picks its rows by this ID, and the check at the end of this method reads
    // it too, so it is set first.
    SelectedCategoryID = CategoryID;
    SetTextIfSet(CategoryDetailTitle, CategoryTitle);
    SetTextIfSet(CategoryDetailDescription, CategoryDescription);
    if (CategoryDetailImage != nullptr) {
        // Assigned even when null, so that the picture of the category opened before does not stay
        // on the panel.
        CategoryDetailImage->picture = std::move(CategoryImage);
    }
    if (OpenWebsite != nullptr) {
        OpenWebsite->URL = url;
    }
    SetTextIfSet(DownloadNameButton, DownloadButtonName);
    SetTextIfSet(URLNameButton, URLButtonName);
    // Clears the note of the category opened before. It must come ahead of the check at the end,
    // which may show the note again for this one.
    HideFetchProblem();
    SetActiveIfSet(CategoryDetails, true);
    SetActiveIfSet(CategorySelectionPanel, false);
    if (Content != nullptr) {
        if (RectTransform* rect = Content->gameObject().rectTransform()) {
            rect->SetAnchoredPosition3D(glm::vec3(0));
        } else {
            Content->transform().localPosition = glm::vec3(0);
        }
        // A scroll view here scrolls by its offset, not by moving its content: that goes back too.
        if (auto* scroll = Content->GetComponent<ScrollRect>()) {
            scroll->offset = 0;
        }
    }
    CheckIfCategoryDownloadedPreviously(SelectedCategoryID);
}

void ManageCategories::CheckIfCategoryDownloadedPreviously(int SelectedCategoryID) {
    // The key is the bare category ID, such as "7" for category 7. A stored 1 outlives the run,
    // while the categories list covers this run only; the two together choose the case. With 1
    // stored by an earlier run, the first opening takes the second branch, which adds 7 to the
    // list, and the next opening takes the first.
    const int stored = platform().preferences->GetInt(std::to_string(SelectedCategoryID));
    log().Info("{}", stored);
    const bool fetchedThisRun =
        std::find(categories.begin(), categories.end(), SelectedCategoryID) != categories.end();
    if (stored == 1 && fetchedThisRun) {
        log().Info("1 : {}", SelectedCategoryID);
        // Pictures this run could not fetch are offered again rather than forgotten.
        const bool failedHere = DownloadContent != nullptr && !DownloadContent->walking() &&
                                DownloadContent->failedCategory() == SelectedCategoryID &&
                                !DownloadContent->failedMarkers().empty();
        // The download and start offers exclude each other: with failures the download is offered
        // again, without them the start is.
        SetActiveIfSet(DownloadPanel, failedHere);
        SetActiveIfSet(LoaderPercentageSlider, false);
        SetActiveIfSet(StartPanel, !failedHere);
        if (failedHere) {
            ShowFetchProblem(static_cast<int>(DownloadContent->failedMarkers().size()),
                             DownloadContent->walkedMarkers());
        }
    } else if (stored == 1) {
        log().Info("2 : {}", SelectedCategoryID);
        SetActiveIfSet(DownloadPanel, false);
        SetActiveIfSet(LoaderPercentageSlider, true);
        SetActiveIfSet(StartPanel, false);
        if (GetSpreadsheetData != nullptr) {
            GetSpreadsheetData->CompareVersions();
        }
        // Works on the member SelectedCategoryID, not on the parameter that hides it here, so
        // callers must pass the selected category, as OpenCategoryDetails does.
        SetCategoryIDtoList();
    } else {
        log().Info("3 : {}", SelectedCategoryID);
        SetActiveIfSet(DownloadPanel, true);
        SetActiveIfSet(LoaderPercentageSlider, false);
        SetActiveIfSet(StartPanel, false);
    }
}

void ManageCategories::SetCategoryIDtoList() {
    // Keeps the list free of duplicates and spares a repeated write of the preferences.
    if (std::find(categories.begin(), categories.end(), SelectedCategoryID) != categories.end()) {
        return;
    }
    categories.push_back(SelectedCategoryID);
    // The list answers for this run and the preference for later ones, so both are set together;
    // Save makes the preference last.
    platform().preferences->SetInt(std::to_string(SelectedCategoryID), 1);
    platform().preferences->Save();
}

void ManageCategories::ShowFetchProblem(int failed, int total) {
    SetTextIfSet(FetchProblemText, fmt::format("{} of {} markers could not be fetched", failed, total));
    // The way on needs at least one fetched marker: 1 failed of 6 shows the button, 6 of 6 hides
    // it. Text and button are set before the note appears.
    SetActiveIfSet(FetchProblemStart, failed < total);
    SetActiveIfSet(FetchProblem, true);
}

void ManageCategories::HideFetchProblem() {
    // Hides the note as a whole; its text and button keep their state until ShowFetchProblem sets
    // them again.
    SetActiveIfSet(FetchProblem, false);
}

// Only swaps the panels. SelectedCategoryID stays, so a preloading walk that is under way goes on
// with the same category.
void ManageCategories::BackFromCategoryDetails() {
    SetActiveIfSet(CategoryDetails, false);
    SetActiveIfSet(CategorySelectionPanel, true);
}

}  // namespace sheetlens
