#include "main_scene.h"

#include "app_scenes.h"
#include "capture/app_paused.h"
#include "capture/camera_ar_recorder.h"
#include "capture/gallery_manager.h"
#include "capture/record_button.h"
#include "capture/share_button.h"
#include "capture/snapshot_share.h"
#include "catalog/get_spreadsheet_data.h"
#include "catalog/internet_connection.h"
#include "catalog/metadata.h"
#include "catalog_watch.h"
#include "categories/manage_categories.h"
#include "categories/popup_control.h"
#include "content_cache/download_content.h"
#include "content_cache/manage_loaders.h"
#include "engine/camera.h"
#include "engine/ui.h"
#include "presentation/audio_source_component.h"
#include "presentation/curved_canvas.h"
#include "presentation/links.h"
#include "presentation/manage_image.h"
#include "presentation/manage_model.h"
#include "presentation/manage_music.h"
#include "presentation/manage_video.h"
#include "presentation/manage_website.h"
#include "presentation/open_website.h"
#include "presentation/parse_data.h"
#include "script.h"
#include "shell/device_info_sender_anal.h"
#include "shell/force_into_render_texture.h"
#include "shell/permissions.h"
#include "shell/rotate_icon.h"
#include "shell/scene_loader.h"
#include "shell/screen.h"
#include "tracking/ar_camera.h"
#include "tracking/cloud_recognition_behaviour.h"
#include "tracking/generate_trackers.h"
#include "tracking/image_target_controller.h"
#include "tracking/image_tracker_behaviour.h"

namespace sheetlens {

namespace {

// Scene-building shorthands: UI objects under a parent, with the widget they carry.
SceneObject& Panel(Engine& engine, const char* name, SceneObject* parent, bool active = true) {
    // Created with a rectangle but no face; callers add Place or Stretch and, where it should be
    // visible, Backdrop. Panels shown later are passed `active` false.
    SceneObject& panel = engine.CreateUiObject(name, parent);
    panel.SetActive(active);
    return panel;
}

// Returns the component rather than the object, since callers mostly set text and font or keep a
// pointer to it. The object is reached through gameObject().
Label& LabelObject(Engine& engine, const char* name, SceneObject* parent, const char* text = "") {
    auto& label = engine.CreateUiObject(name, parent).AddComponent<Label>();
    label.text = text;
    return label;
}

Button& ButtonObject(Engine& engine, const char* name, SceneObject* parent) {
    return engine.CreateUiObject(name, parent).AddComponent<Button>();
}

ProgressBar& BarObject(Engine& engine, const char* name, SceneObject* parent) {
    return engine.CreateUiObject(name, parent).AddComponent<ProgressBar>();
}

// Colours of the panels.
constexpr glm::vec4 kDeepBlue{0.07F, 0.09F, 0.14F, 1};
constexpr glm::vec4 kPanelGrey{0.11F, 0.12F, 0.15F, 1};
constexpr glm::vec4 kWindowGrey{0.18F, 0.19F, 0.23F, 1};
constexpr glm::vec4 kWarningRed{0.65F, 0.16F, 0.16F, 1};
constexpr glm::vec4 kWarningAmber{0.7F, 0.45F, 0.08F, 1};

// Anchors of the reference canvas (fractions from the bottom-left corner).
constexpr glm::vec2 kCentre{0.5F, 0.5F};
constexpr glm::vec2 kTop{0.5F, 1};
constexpr glm::vec2 kBottom{0.5F, 0};
// The list's top row, which holds its title and the airplanes; nothing but the list covers it.
constexpr float kTopRowHeight = 160;
// The free band along the top edge: every screen's top buttons start below it.
constexpr float kWatchStripHeight = 24;

// An object of `size` whose pivot sits `position` from the `anchor` point of its parent.
SceneObject& Place(SceneObject& object, glm::vec2 anchor, glm::vec2 position, glm::vec2 size,
                   glm::vec2 pivot) {
    // Both anchors are the same point, so `sizeDelta` is the object's actual size and does not
    // change with the parent's.
    RectTransform& rect = *object.rectTransform();
    rect.anchorMin = anchor;
    rect.anchorMax = anchor;
    rect.pivot = pivot;
    rect.SetAnchoredPosition(position);
    rect.sizeDelta = size;
    return object;
}
// The same with the pivot at the anchor.
SceneObject& Place(SceneObject& object, glm::vec2 anchor, glm::vec2 position, glm::vec2 size) {
    // With the pivot at the anchor, the offset is the gap to the parent's edge: kTop with {0, -40}
    // puts the top edge 40 below the parent's top, and {1, 1} with {-24, -40} leaves 24 to the
    // right and 40 above.
    return Place(object, anchor, position, size, anchor);
}

// An object covering its parent, inset by `lowerLeft` and `upperRight` (negative shrinks).
SceneObject& Stretch(SceneObject& object, glm::vec2 lowerLeft = {0, 0}, glm::vec2 upperRight = {0, 0}) {
    // The anchors lie on opposite corners, so `sizeDelta` is added to the parent's size. The
    // category list passes {0, 40} and {0, -150}: the size changes by -190 and the centre moves by
    // -55, so on a parent 1280 high it is 1090 high and runs from 40 to 1130.
    RectTransform& rect = *object.rectTransform();
    rect.anchorMin = {0, 0};
    rect.anchorMax = {1, 1};
    rect.pivot = {0.5F, 0.5F};
    rect.sizeDelta = upperRight - lowerLeft;
    rect.SetAnchoredPosition((lowerLeft + upperRight) * 0.5F);
    return object;
}

// A plain coloured face; it also catches the clicks that land on it.
void Backdrop(SceneObject& object, glm::vec4 colour) {
    // Adds the ImageView to the object itself, not to a child, so it must not be used on an object
    // that already carries one.
    object.AddComponent<ImageView>().color = colour;
}

// The text on a button, covering it.
Label& Caption(Engine& engine, const char* name, Button& button, const char* text) {
    // The label is a child of the button, so it moves and hides with it. It is returned for the
    // captions that a manager rewrites at run time.
    Label& label = LabelObject(engine, name, &button.gameObject(), text);
    Stretch(label.gameObject());
    return label;
}

// What the picture plane shows when a picture cannot be had: a mid-grey square.
std::shared_ptr<Picture> NoImagePicture() {
    auto texture = std::make_shared<Texture>();
    texture->name = "noImage";
    // The buffer must match the size and format: 4 x 4 pixels of 4 bytes are 64 bytes. Each is
    // 128, alpha included.
    texture->Replace(Image{4, 4, PixelFormat::Rgba8, std::vector<std::uint8_t>(4 * 4 * 4, 128)});
    return Picture::FromTexture(std::move(texture));
}

// The class of a member function pointer.
template <class M>
struct MemberClass;
// Matches only non-const member functions without parameters, so a method of another shape fails
// to compile when registered as a script operation.
template <class C, class R>
struct MemberClass<R (C::*)()> {
    using type = C;
};

}  // namespace

void BuildMainScene(Engine& engine, const MainSceneOptions& options) {
    // ---- Managers: one object per component, named after its class ----
    SceneObject& managers = engine.CreateObject("Managers");
    auto& loader = engine.CreateObject("GetSpreadsheetData", &managers).AddComponent<GetSpreadsheetData>();
    auto& preloading = engine.CreateObject("DownloadContent", &managers).AddComponent<DownloadContent>();
    auto& generation = engine.CreateObject("GenerateTrackers", &managers).AddComponent<GenerateTrackers>();
    auto& connection =
        engine.CreateObject("InternetConnection", &managers).AddComponent<InternetConnection>();
    engine.CreateObject("CheckInternetConnection", &managers).AddComponent<CheckInternetConnection>();
    auto& loaders = engine.CreateObject("manageLoaders", &managers).AddComponent<manageLoaders>();
    auto& categories = engine.CreateObject("ManageCategories", &managers).AddComponent<ManageCategories>();
    auto& dispatch = engine.CreateObject("parseData", &managers).AddComponent<parseData>();
    auto& image = engine.CreateObject("manageImage", &managers).AddComponent<manageImage>();
    auto& video = engine.CreateObject("manageVideo", &managers).AddComponent<manageVideo>();
    SceneObject& musicObject = engine.CreateObject("manageMusic", &managers);
    musicObject.AddComponent<AudioSourceComponent>();
    musicObject.AddComponent<manageMusic>();
    auto& model = engine.CreateObject("manageModel", &managers).AddComponent<manageModel>();
    auto& popup = engine.CreateObject("PopupControl", &managers).AddComponent<PopupControl>();
    auto& website = engine.CreateObject("manageWebsite", &managers).AddComponent<manageWebsite>();
    auto& snapshot = engine.CreateObject("SnapshotShare", &managers).AddComponent<SnapshotShare>();
    auto& gallery = engine.CreateObject("GalleryManager", &managers).AddComponent<GalleryManager>();
    auto& recorder = engine.CreateObject("CameraARRecorder", &managers).AddComponent<CameraARRecorder>();
    // Cloud recognition before the tracker: a target recognised by the cloud is created in time to be
    // found in the same frame (both look at the same camera frame, whichever asks first).
    engine.CreateObject("CloudRecognition", &managers).AddComponent<CloudRecognitionBehaviour>();
    auto& watch = engine.CreateObject("CatalogWatch", &managers).AddComponent<CatalogWatch>();
    auto& tracker = engine.CreateObject("ImageTracker", &managers).AddComponent<ImageTrackerBehaviour>();
    tracker.tracker = options.tracker;
    // Device set-up at every start. The preference reset is not among these: it runs on purpose only.
    SceneObject& device = engine.CreateObject("DeviceSetup", &managers);
    device.AddComponent<CameraPermission>();
    device.AddComponent<MicrophonePermission>();
    device.AddComponent<ScreenOrientationPortrait>();
    device.AddComponent<DontSleep>();
    device.AddComponent<DeviceInfoSenderAnal>();

    // ---- The AR camera and the content root, which moves under each recognised target ----
    SceneObject& camera = engine.CreateObject("ARCamera");
    camera.AddComponent<Camera>();
    camera.AddComponent<forceIntoRenderTexture>();
    camera.AddComponent<ARCameraView>().horizontalFieldOfView = options.fieldOfView;
    model.ARCamera = &camera.transform();
    SceneObject& content = engine.CreateObject("ARContent");
    dispatch.ARContent = &content.transform();

    SceneObject& imagePlane = engine.CreateUiObject("ImagePlane", &content);
    imagePlane.AddComponent<ImageView>();
    imagePlane.AddComponent<CurvedCanvas>();
    imagePlane.SetActive(false);
    image.NormalImagePlane = &imagePlane;
    image.ImageOriginal = std::make_shared<Material>(Material{"ImageOriginal", false});
    image.ImageTransparent = std::make_shared<Material>(Material{"ImageTransparent", true});
    image.noImage = NoImagePicture();
    model.CloudImageTarget = &engine.CreateObject("CloudImageTarget", &content);

    SceneObject& videoPlane = engine.CreateUiObject("VideoPlane", &content);
    videoPlane.AddComponent<TextureView>();
    videoPlane.AddComponent<CurvedCanvas>();
    videoPlane.SetActive(false);
    video.NormalVideoPlane = &videoPlane;
    video.VideoOriginal = std::make_shared<Material>(Material{"VideoOriginal", false});
    video.VideoAlpha = std::make_shared<Material>(Material{"VideoAlpha", true});

    // ---- The image target template ----
    SceneObject& target = engine.CreateTemplate("ImageTarget");
    auto& controller = target.AddComponent<ImageTargetController>();
    controller.Type = TargetPathKind::Absolute;
    controller.targetType = TargetType::LocalImage;
    controller.ImageTracker = options.tracker;
    target.AddComponent<Metadata>();
    engine.CreateObject("Outline", &target).AddComponent<TargetOutline>();
    generation.ImageTargetPrefab = &target;

    // ---- UI, laid out on the 720 x 1280 reference canvas ----
    SceneObject& canvas = engine.CreateUiObject("Canvas");
    canvas.AddComponent<Canvas>();
    Stretch(canvas);

    // The category list; its item template sits in the list's container, which scrolls.
    SceneObject& selection = Panel(engine, "CategorySelectionPanel", &canvas);
    Backdrop(Stretch(selection), kPanelGrey);
    Label& heading = LabelObject(engine, "Heading", &selection, "Categories");
    heading.fontSize = 44;
    Place(heading.gameObject(), kTop, {0, -40}, {640, 80});
    SceneObject& list = engine.CreateUiObject("CategoryList", &selection);
    Stretch(list, {0, 40}, {0, -150});
    auto& listLayout = list.AddComponent<LayoutRect>();
    listLayout.spacing = 100;
    listLayout.padding = glm::vec4(60, 60, 10, 90);
    list.AddComponent<ScrollRect>();
    SceneObject& item = engine.CreateUiObject("CategoryPrefab", &list);
    item.rectTransform()->sizeDelta = {600, 320};
    item.AddComponent<ImageView>().preserveAspect = true;
    item.AddComponent<Button>();
    item.AddComponent<Cat>();
    item.AddComponent<OpenCategory>();
    // The title hangs under the picture, in the gap the list leaves between items.
    Label& title = LabelObject(engine, "Title", &item);
    title.fontSize = 34;
    Place(title.gameObject(), {0.5F, 0}, {0, -8}, {600, 70}, {0.5F, 1});
    categories.CategorySelectionPanel = &selection;
    categories.CategoryPrefab = &item;
    // Below the list while it is being built: items arrive one by one, each after its picture.
    Label& listBusy = LabelObject(engine, "ListBusySign", &selection);
    listBusy.fontSize = 28;
    Place(listBusy.gameObject(), kBottom, {0, 2}, {400, 36});
    listBusy.gameObject().AddComponent<BusyDots>().text = "Loading categories";
    listBusy.gameObject().SetActive(false);
    auto& building = selection.AddComponent<FollowState>();
    building.condition = [&categories] { return categories.IsBuildingList(); };
    building.shownWhile = &listBusy.gameObject();
    // The decor scene, with a way back from there.
    Button& decor = ButtonObject(engine, "DecorButton", &selection);
    Place(decor.gameObject(), {1, 1}, {-24, -40}, {200, 76}, {1, 1});
    auto& decorLoader = decor.gameObject().AddComponent<SceneLoader>();
    decorLoader.SceneName = kDecorSceneName;
    decor.AddListener([&decorLoader] { decorLoader.OnClick(); });
    Caption(engine, "Caption", decor, "Airplanes");

    // The details panel with its offers; hidden until a category is opened.
    // Built hidden: the list shows from the first frame, before the set-up that hides it runs.
    SceneObject& details = Panel(engine, "CategoryDetails", &canvas, false);
    Backdrop(Stretch(details), kPanelGrey);
    categories.CategoryDetails = &details;
    auto& detailImage = engine.CreateUiObject("CategoryDetailImage", &details).AddComponent<ImageView>();
    detailImage.preserveAspect = true;
    Place(detailImage.gameObject(), kTop, {0, -120}, {640, 360});
    categories.CategoryDetailImage = &detailImage;
    categories.CategoryDetailTitle = &LabelObject(engine, "CategoryDetailTitle", &details);
    categories.CategoryDetailTitle->fontSize = 42;
    Place(categories.CategoryDetailTitle->gameObject(), kTop, {0, -500}, {640, 70});
    // The description scrolls inside its viewport; opening a category puts the content back at the top.
    SceneObject& viewport = engine.CreateUiObject("DescriptionViewport", &details);
    Place(viewport, kTop, {0, -590}, {640, 300});
    SceneObject& scroll = engine.CreateUiObject("Content", &viewport);
    Stretch(scroll);
    categories.Content = &scroll.AddComponent<LayoutRect>();
    scroll.AddComponent<ScrollRect>();
    categories.CategoryDetailDescription = &LabelObject(engine, "CategoryDetailDescription", &scroll);
    categories.CategoryDetailDescription->alignment = Label::Alignment::Left;
    categories.CategoryDetailDescription->fontSize = 28;
    categories.CategoryDetailDescription->gameObject().rectTransform()->sizeDelta = {640, 300};

    SceneObject& offer = Panel(engine, "DownloadPanel", &details, false);
    Place(offer, kBottom, {0, 200}, {640, 120});
    Button& download = ButtonObject(engine, "DownloadButton", &offer);
    Stretch(download.gameObject());
    categories.DownloadNameButton = &Caption(engine, "DownloadNameButton", download, "Download");
    download.AddListener([&loader] { loader.DownloadTrackers(); });
    // One download at a time: the button rests while the category's content is being fetched.
    auto& downloading = offer.AddComponent<FollowState>();
    downloading.condition = [&preloading] { return preloading.walking(); };
    downloading.disabledWhile = &download;
    categories.DownloadPanel = &offer;
    connection.DownloadPanel = &offer;

    SceneObject& progress = Panel(engine, "LoaderPercentageSlider", &details, false);
    Place(progress, kBottom, {0, 240}, {640, 44});
    progress.AddComponent<ProgressBar>().showPercentage = true;
    categories.LoaderPercentageSlider = &progress;

    SceneObject& ready = Panel(engine, "StartPanel", &details, false);
    Place(ready, kBottom, {0, 200}, {640, 120});
    Button& start = ButtonObject(engine, "StartButton", &ready);
    Stretch(start.gameObject());
    Caption(engine, "Caption", start, "Start");
    categories.StartPanel = &ready;

    Button& link = ButtonObject(engine, "CategoryLinkButton", &details);
    Place(link.gameObject(), kBottom, {0, 60}, {640, 100});
    categories.OpenWebsite = &link.gameObject().AddComponent<OpenWebsite>();
    categories.URLNameButton = &Caption(engine, "URLNameButton", link, "Website");

    Button& back = ButtonObject(engine, "BackButton", &details);
    Place(back.gameObject(), {0, 1}, {24, -24}, {170, 76}, {0, 1});
    Caption(engine, "Caption", back, "Back");
    back.AddListener([&categories] { categories.BackFromCategoryDetails(); });

    // What could not be fetched of the category, over its offers, with the way on to the markers that were.
    SceneObject& fetchProblem = Panel(engine, "FetchProblem", &details, false);
    Backdrop(Place(fetchProblem, kBottom, {0, 326}, {640, 60}), kWarningAmber);
    categories.FetchProblemText = &LabelObject(engine, "FetchProblemText", &fetchProblem);
    categories.FetchProblemText->fontSize = 26;
    Place(categories.FetchProblemText->gameObject(), {0, 0.5F}, {16, 0}, {420, 60}, {0, 0.5F});
    Button& startAnyway = ButtonObject(engine, "StartAnywayButton", &fetchProblem);
    Place(startAnyway.gameObject(), {1, 0.5F}, {-8, 0}, {190, 48}, {1, 0.5F});
    Caption(engine, "Caption", startAnyway, "Start anyway").fontSize = 26;
    categories.FetchProblem = &fetchProblem;
    categories.FetchProblemStart = &startAnyway.gameObject();

    // The start-up panel lies over the list and the details until the list arrives, below the list's top
    // row, so that the airplanes stay within reach while a catalog that cannot come yet is awaited.
    SceneObject& startup = Panel(engine, "VexlorPanel", &canvas);
    Backdrop(Stretch(startup, {0, 0}, {0, -kTopRowHeight}), kDeepBlue);
    Place(LabelObject(engine, "Message", &startup, "Loading the catalog").gameObject(), kCentre, {0, 0},
          {640, 100});
    categories.VexlorPanel = &startup;

    // Connectivity banners: a strip along the bottom edge that no other control reaches into, so that
    // they never cover one; the retry offers in the middle.
    constexpr glm::vec2 kBannerSize{720, 40};
    constexpr glm::vec2 kBannerButtonSize{150, 34};
    const auto bannerText = [&engine](const char* name, SceneObject& banner, const char* text) -> Label& {
        Label& label = LabelObject(engine, name, &banner, text);
        label.fontSize = 24;
        Place(label.gameObject(), {0, 0.5F}, {16, 0}, {530, 40}, {0, 0.5F});
        return label;
    };
    SceneObject& offline = Panel(engine, "NoInternetConnection", &canvas, false);
    Backdrop(Place(offline, kBottom, {0, 0}, kBannerSize), kWarningRed);
    bannerText("Message", offline, "No internet connection");
    Button& catalogRetry = ButtonObject(engine, "CatalogRetryButton", &offline);
    Place(catalogRetry.gameObject(), {1, 0.5F}, {-8, 0}, kBannerButtonSize, {1, 0.5F});
    Caption(engine, "Caption", catalogRetry, "Retry").fontSize = 24;
    catalogRetry.AddListener([&connection] { connection.RetryCatalog(); });
    connection.NoInternetConnection = &offline;
    SceneObject& localOnly = Panel(engine, "WorkWithoutInternet", &canvas, false);
    Backdrop(Place(localOnly, kBottom, {0, 0}, kBannerSize), kWarningAmber);
    connection.WorkWithoutInternetText = &bannerText("Message", localOnly, "Working without internet");
    Button& localRetry = ButtonObject(engine, "WorkOfflineRetryButton", &localOnly);
    Place(localRetry.gameObject(), {1, 0.5F}, {-8, 0}, kBannerButtonSize, {1, 0.5F});
    Caption(engine, "Caption", localRetry, "Retry").fontSize = 24;
    localRetry.AddListener([&connection] { connection.RetryCatalog(); });
    connection.WorkWithoutInternet = &localOnly;

    SceneObject& problem = Panel(engine, "CatalogProblem", &canvas, false);
    Backdrop(Place(problem, kCentre, {0, 0}, {600, 360}), kWindowGrey);
    connection.CatalogProblemText = &LabelObject(engine, "Message", &problem);
    Place(connection.CatalogProblemText->gameObject(), kTop, {0, -30}, {560, 180});
    Button& problemRetry = ButtonObject(engine, "CatalogProblemRetryButton", &problem);
    Place(problemRetry.gameObject(), kBottom, {0, 40}, {400, 100});
    Caption(engine, "Caption", problemRetry, "Retry");
    problemRetry.AddListener([&connection] { connection.RetryCatalog(); });
    connection.CatalogProblem = &problem;

    SceneObject& retry = Panel(engine, "RepeatDownload", &canvas, false);
    Backdrop(Place(retry, kCentre, {0, 0}, {600, 320}), kWindowGrey);
    connection.RepeatDownloadText =
        &LabelObject(engine, "Message", &retry, InternetConnection::kDownloadFailedText);
    Place(connection.RepeatDownloadText->gameObject(), kTop, {0, -30}, {560, 90});
    Button& retryButton = ButtonObject(engine, "RetryButton", &retry);
    Place(retryButton.gameObject(), kBottom, {-135, 40}, {250, 100});
    Caption(engine, "Caption", retryButton, "Retry");
    retryButton.AddListener([&connection] { connection.CheckInternetForRepeatButton(); });
    Button& retryClose = ButtonObject(engine, "RetryCloseButton", &retry);
    Place(retryClose.gameObject(), kBottom, {135, 40}, {250, 100});
    Caption(engine, "Caption", retryClose, "Close");
    retryClose.AddListener([&connection] { connection.CloseRepeatDownload(); });
    connection.RepeatDownload = &retry;

    // The cache panel of the preloading walk.
    SceneObject& cache = Panel(engine, "CachePanel", &canvas);
    Backdrop(Place(cache, kCentre, {0, 0}, {600, 260}), kWindowGrey);
    Place(LabelObject(engine, "Message", &cache, "Preparing the content").gameObject(), kTop, {0, -24},
          {560, 70});
    loaders.CacheSlider = &BarObject(engine, "CacheSlider", &cache);
    Place(loaders.CacheSlider->gameObject(), kCentre, {0, -10}, {520, 36});
    loaders.CachePercentageText = &LabelObject(engine, "CachePercentageText", &cache, "0%");
    Place(loaders.CachePercentageText->gameObject(), kBottom, {0, 20}, {520, 60});
    loaders.CachePanel = &cache;

    // The message window, with the backdrop that follows it and catches the clicks around it.
    SceneObject& backdrop = Panel(engine, "PopupBackdrop", &canvas, false);
    Backdrop(Stretch(backdrop), glm::vec4(0, 0, 0, 0.6F));
    SceneObject& window = Panel(engine, "PopupWindow", &canvas, false);
    Backdrop(Place(window, kCentre, {0, 0}, {620, 560}), kWindowGrey);
    window.AddComponent<OnEnableDisable>().SemiTransparentPanel = &backdrop;
    popup.PopupWindow = &window;
    popup.headingText = &LabelObject(engine, "Heading", &window);
    popup.headingText->fontSize = 38;
    Place(popup.headingText->gameObject(), kTop, {0, -30}, {560, 80});
    popup.bodyText = &LabelObject(engine, "Body", &window);
    popup.bodyText->fontSize = 28;
    Place(popup.bodyText->gameObject(), kCentre, {0, 20}, {560, 260});
    Button& close = ButtonObject(engine, "CloseButton", &window);
    Place(close.gameObject(), kBottom, {0, 30}, {300, 90});
    Caption(engine, "Caption", close, "OK");
    close.AddListener([&window] { window.SetActive(false); });

    // The AR view over the camera picture; the start offer leads here and its back button leads back.
    // Its controls sit on one carrier that only the snapshot hides, so that whatever the presenters
    // switch meanwhile is what shows once a capture is done. Laid out on the reference canvas, which
    // scales as one to any screen: no control lies over another at any size.
    //
    //   top:    ARBackButton | AudioOnlySign | FeedbackButton, and CaptureNotice below them
    //   middle: TriangleLoader (centre); above the bottom rows AssetBundleLoader and ContentSlider with
    //           its LoadPercentageText
    //   bottom: LinkButton, then PhotoButton | ShareButton | RecordButton
    SceneObject& arView = Panel(engine, "ARView", &canvas, false);
    Stretch(arView);
    SceneObject& controls = Panel(engine, "ARControls", &arView);
    Stretch(controls);
    SceneObject& busy = Panel(engine, "TriangleLoader", &controls, false);
    Backdrop(Place(busy, kCentre, {0, 0}, {220, 220}), glm::vec4(0, 0, 0, 0.5F));
    Stretch(LabelObject(engine, "Caption", &busy, "Loading\u2026").gameObject());
    loaders.TriangleLoader = &busy;
    // Turns with the device so that it reads upright however the phone is held.
    engine.CreateUiObject("DeviceIcon", &controls).AddComponent<RotateIcon>();
    SceneObject& assetLoader = Panel(engine, "AssetBundleLoader", &controls, false);
    Place(assetLoader, kBottom, {0, 410}, {600, 40});
    loaders.AssetBundleLoader = &assetLoader;
    loaders.AssetBundleSlider = &BarObject(engine, "AssetBundleSlider", &assetLoader);
    Stretch(loaders.AssetBundleSlider->gameObject());
    // The percentage is part of the bar: it shows only while the bar does.
    ProgressBar& contentBar = BarObject(engine, "ContentSlider", &controls);
    Place(contentBar.gameObject(), kBottom, {0, 300}, {600, 36});
    contentBar.gameObject().SetActive(false);
    loaders.ContentSlider = &contentBar;
    loaders.LoadPercentageText = &LabelObject(engine, "LoadPercentageText", &contentBar.gameObject(), "0%");
    Place(loaders.LoadPercentageText->gameObject(), kTop, {0, 6}, {600, 48}, kBottom);

    Button& arBack = ButtonObject(engine, "ARBackButton", &controls);
    Place(arBack.gameObject(), {0, 1}, {24, -24}, {170, 76}, {0, 1});
    Caption(engine, "Caption", arBack, "Back");
    Button& feedback = ButtonObject(engine, "FeedbackButton", &controls);
    Place(feedback.gameObject(), {1, 1}, {-24, -24}, {200, 76}, {1, 1});
    Caption(engine, "Caption", feedback, "Feedback");
    auto& mail = feedback.gameObject().AddComponent<mailto>();
    feedback.AddListener([&mail] { mail.PopupClick(); });
    // A marker with only sound shows this instead of nothing.
    SceneObject& soundSign = Panel(engine, "AudioOnlySign", &controls, false);
    Backdrop(Place(soundSign, kTop, {0, -24}, {200, 76}), glm::vec4(0, 0, 0, 0.55F));
    Stretch(LabelObject(engine, "Caption", &soundSign, "\u266a Sound").gameObject());
    loaders.AudioOnlySign = &soundSign;

    // What a capture tells the user: the gallery copy, a recording without sound.
    SceneObject& notice = Panel(engine, "CaptureNotice", &controls, false);
    Backdrop(Place(notice, kTop, {0, -130}, {600, 72}), glm::vec4(0, 0, 0, 0.7F));
    auto& noticeText = LabelObject(engine, "Text", &notice);
    noticeText.fontSize = 28;
    Stretch(noticeText.gameObject());
    auto& captureNotice = notice.AddComponent<Notice>();
    captureNotice.label = &noticeText;
    gallery.SavedNotice = &captureNotice;
    recorder.SoundNotice = &captureNotice;

    Button& markerLink = ButtonObject(engine, "LinkButton", &controls);
    Place(markerLink.gameObject(), kBottom, {0, 170}, {420, 96});
    Caption(engine, "Caption", markerLink, "Open the link");
    markerLink.gameObject().SetActive(false);
    markerLink.AddListener([&website] { website.OpenLink(); });
    loaders.LinkButton = &markerLink.gameObject();

    // Capture: the photo and record buttons of the AR view, and the share offer between them. The
    // offer's carrier sits on the canvas so that the capture components find it at set-up; its holder
    // follows the AR view, and its button shows after a capture.
    SceneObject& shareHolder = Panel(engine, "ShareHolder", &canvas);
    Stretch(shareHolder);
    SceneObject& sharePanel = Panel(engine, "SharePanel", &shareHolder);
    Stretch(sharePanel);
    auto& share = sharePanel.AddComponent<ShareButton>();
    Button& shareButton = ButtonObject(engine, "ShareButton", &sharePanel);
    Place(shareButton.gameObject(), kBottom, {0, 40}, {200, 96});
    Caption(engine, "Caption", shareButton, "Share");
    shareButton.gameObject().SetActive(false);
    shareButton.AddListener([&share] { share.Share(); });
    share.button = &shareButton.gameObject();

    Button& photo = ButtonObject(engine, "PhotoButton", &controls);
    Place(photo.gameObject(), {0, 0}, {40, 40}, {170, 96}, {0, 0});
    Caption(engine, "Caption", photo, "Photo");
    photo.AddListener([&snapshot] { snapshot.Snapshot(); });
    recorder.PhotoButton = &photo.gameObject();

    Button& recordButton = ButtonObject(engine, "RecordButton", &controls);
    SceneObject& recordObject = recordButton.gameObject();
    auto& record = recordObject.AddComponent<RecordButton>();
    Place(recordObject, {1, 0}, {-40, 40}, {170, 96}, {1, 0});
    record.button = &recordObject.AddComponent<ImageView>();
    record.button->color = glm::vec4(0.8F, 0.2F, 0.2F, 1);
    // The countdown fills over the button while a recording runs.
    record.countdown = &engine.CreateUiObject("RecordCountdown", &recordObject).AddComponent<ImageView>();
    record.countdown->color = glm::vec4(1, 1, 1, 0.35F);
    record.countdown->fillAmount = 0;
    Stretch(record.countdown->gameObject());
    record.caption = &Caption(engine, "Caption", recordButton, RecordButton::kIdleCaption);
    recordObject.AddComponent<AppPaused>();
    recordButton.AddListener([&record] { record.StartStopRecording(); });

    const auto openArView = [&details, &selection, &arView, &shareHolder] {
        details.SetActive(false);
        selection.SetActive(false);
        arView.SetActive(true);
        shareHolder.SetActive(true);
    };
    start.AddListener(openArView);
    startAnyway.AddListener(openArView);
    // Back to the category's details; a recording does not go on behind them.
    arBack.AddListener([&details, &arView, &shareHolder, &record] {
        if (record.onOff) {
            record.StartStopRecording();
        }
        arView.SetActive(false);
        shareHolder.SetActive(false);
        details.SetActive(true);
    });

    // The controls, the loaders and the notices stay out of the picture.
    snapshot.objectsFromHide = {&controls, &shareHolder};

    // The live preview's findings: a strip along the top edge, above every screen's top row of buttons,
    // so that it covers none of them; the connectivity banners keep the bottom edge.
    SceneObject& findings = Panel(engine, "WatchFindings", &canvas, false);
    Place(findings, kTop, {0, 0}, {720, kWatchStripHeight});
    watch.WatchFindings = &findings;
    watch.FindingsBackdrop = &findings.AddComponent<ImageView>();
    watch.FindingsText = &LabelObject(engine, "Text", &findings);
    watch.FindingsText->fontSize = 18;
    watch.FindingsText->alignment = Label::Alignment::Left;
    Place(watch.FindingsText->gameObject(), {0, 0.5F}, {10, 0}, {700, kWatchStripHeight}, {0, 0.5F});

    // What tells of a problem lies over every screen, the AR view's controls included, and the message
    // window with its backdrop over everything: built earlier, they are moved to the top here.
    for (SceneObject* overlay : {&cache, &offline, &localOnly, &problem, &retry, &backdrop, &window}) {
        overlay->SetAsLastSibling();
    }
}

SettingsRegistry MainSceneSettings() {
    SettingsRegistry registry;
    registry.Register<GetSpreadsheetData>("GetSpreadsheetData")
        .Field("SpreadsheetService", &GetSpreadsheetData::SpreadsheetService)
        .Field("Marker_SpreadsheetKey", &GetSpreadsheetData::Marker_SpreadsheetKey)
        .Field("Marker_SheetName", &GetSpreadsheetData::Marker_SheetName)
        .Field("Category_SpreadsheetKey", &GetSpreadsheetData::Category_SpreadsheetKey)
        .Field("Category_SheetName", &GetSpreadsheetData::Category_SheetName)
        .Field("ReadLocalFromFile", &GetSpreadsheetData::ReadLocalFromFile);
    registry.Register<CatalogWatch>("CatalogWatch")
        .Field("watch", &CatalogWatch::watch)
        .Field("intervalSeconds", &CatalogWatch::intervalSeconds, {.min = 0.5});
    registry.Register<DownloadContent>("DownloadContent").Field("debug", &DownloadContent::debug);
    registry.Register<CheckInternetConnection>("CheckInternetConnection")
        .Field("auto", &CheckInternetConnection::autoCheck)
        .Field("CheckScreenTimeAfter", &CheckInternetConnection::CheckScreenTimeAfter,
               SettingsRegistry::kNonNegative)
        .Field("showInternetConnectionPanel", &CheckInternetConnection::showInternetConnectionPanel);
    registry.Register<mailto>("mailto").Field("FeedbackAddress", &mailto::FeedbackAddress);
    registry
        .Register<ImageTargetController>("ImageTargetController")
        // A printed marker has a width: zero or less would make every pose degenerate.
        .Field("TargetSize", &ImageTargetController::TargetSize, {.min = 1e-6});
    registry.Register<SnapshotShare>("SnapshotShare").Field("screenShotName", &SnapshotShare::screenShotName);
    // A debugging aid: the outline of every tracked marker, drawn over the camera picture.
    registry.Register<TargetOutline>("TargetOutline")
        .Field("debugShowOutline", &TargetOutline::debugShowOutline);
    registry.Register<RecordButton>("RecordButton")
        .Field("MaxRecordingTime", &RecordButton::MaxRecordingTime);
    return registry;
}

void AddMainSceneOperations(ScriptRunner& runner) {
    // Each runs on the scene's single instance of its component.
    const auto on = [](auto member) {
        return [member](Engine& engine) -> Status {
            using C = typename MemberClass<decltype(member)>::type;
            C* component = engine.FindObjectOfType<C>(IncludeInactive::Yes);
            if (component == nullptr) {
                return Error{"the scene has no such component"};
            }
            (component->*member)();
            return {};
        };
    };
    runner.AddOperation("GetSpreadsheetData.DownloadTrackers", on(&GetSpreadsheetData::DownloadTrackers));
    runner.AddOperation("GetSpreadsheetData.CompareVersions", on(&GetSpreadsheetData::CompareVersions));
    runner.AddOperation("DownloadContent.Preload", on(&DownloadContent::Preload));
    runner.AddOperation("DownloadContent.ResetLoadFirstTime", on(&DownloadContent::ResetLoadFirstTime));
    runner.AddOperation("GenerateTrackers.LoadTrackers", on(&GenerateTrackers::LoadTrackers));
    runner.AddOperation("InternetConnection.CheckInternetForRepeatButton",
                        on(&InternetConnection::CheckInternetForRepeatButton));
    runner.AddOperation("InternetConnection.RetryCatalog", on(&InternetConnection::RetryCatalog));
    runner.AddOperation("InternetConnection.CloseRepeatDownload",
                        on(&InternetConnection::CloseRepeatDownload));
    runner.AddOperation("CheckInternetConnection.resetTime", on(&CheckInternetConnection::resetTime));
    runner.AddOperation("ManageCategories.BackFromCategoryDetails",
                        on(&ManageCategories::BackFromCategoryDetails));
    runner.AddOperation("manageWebsite.OpenLink", on(&manageWebsite::OpenLink));
    runner.AddOperation("parseData.unloadContent", on(&parseData::unloadContent));
    runner.AddOperation("mailto.PopupClick", on(&mailto::PopupClick));
    runner.AddOperation("SnapshotShare.Snapshot", on(&SnapshotShare::Snapshot));
    runner.AddOperation("ShareButton.Share", on(&ShareButton::Share));
    runner.AddOperation("RecordButton.StartStopRecording", on(&RecordButton::StartStopRecording));
    runner.AddOperation("AppPaused.CheckIfRecording", on(&AppPaused::CheckIfRecording));

    // The app going to the background and back, and losing or regaining focus, as the platform reports it.
    const auto onOff = [](void (Engine::*post)(bool)) {
        return [post](Engine& engine, const std::string& argument) -> Status {
            if (argument != "on" && argument != "off") {
                return Error{"expected on or off"};
            }
            (engine.*post)(argument == "on");
            return {};
        };
    };
    runner.AddVerb("pause", onOff(&Engine::PostApplicationPause));
    runner.AddVerb("focus", onOff(&Engine::PostApplicationFocus));
}

}  // namespace sheetlens
