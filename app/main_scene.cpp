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
#include "tracking/cloud_recognition_behaviour.h"
#include "tracking/generate_trackers.h"
#include "tracking/image_target_controller.h"
#include "tracking/image_tracker_behaviour.h"

namespace sheetlens {

namespace {

// Scene-building shorthands: UI objects under a parent, with the widget they carry.
SceneObject& Panel(Engine& engine, const char* name, SceneObject* parent, bool active = true) {
    SceneObject& panel = engine.CreateUiObject(name, parent);
    panel.SetActive(active);
    return panel;
}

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

// What the picture plane shows when a picture cannot be had: a mid-grey square.
std::shared_ptr<Picture> NoImagePicture() {
    auto texture = std::make_shared<Texture>();
    texture->name = "noImage";
    texture->Replace(Image{4, 4, PixelFormat::Rgba8, std::vector<std::uint8_t>(4 * 4 * 4, 128)});
    return Picture::FromTexture(std::move(texture));
}

// The class of a member function pointer.
template <class M>
struct MemberClass;
template <class C, class R>
struct MemberClass<R (C::*)()> {
    using type = C;
};

}  // namespace

void BuildMainScene(Engine& engine, const MainSceneOptions& options) {
    // ---- Managers: one object per component, named after its class ----
    SceneObject& managers = engine.CreateObject("Managers");
    auto& loader = engine.CreateObject("GetSpreadsheetData", &managers).AddComponent<GetSpreadsheetData>();
    engine.CreateObject("DownloadContent", &managers).AddComponent<DownloadContent>();
    auto& generation = engine.CreateObject("GenerateTrackers", &managers).AddComponent<GenerateTrackers>();
    auto& connection = engine.CreateObject("InternetConnection", &managers).AddComponent<InternetConnection>();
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
    engine.CreateObject("GalleryManager", &managers).AddComponent<GalleryManager>();
    auto& recorder = engine.CreateObject("CameraARRecorder", &managers).AddComponent<CameraARRecorder>();
    // Cloud recognition before the tracker: a target recognised by the cloud is created in time to be
    // found in the same frame (both look at the same camera frame, whichever asks first).
    engine.CreateObject("CloudRecognition", &managers).AddComponent<CloudRecognitionBehaviour>();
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
    engine.CreateObject("Outline", &target);
    generation.ImageTargetPrefab = &target;

    // ---- UI ----
    SceneObject& canvas = engine.CreateUiObject("Canvas");

    SceneObject& startup = Panel(engine, "VexlorPanel", &canvas);
    LabelObject(engine, "Message", &startup, "Loading the catalog");
    categories.VexlorPanel = &startup;

    // The category list; its item template sits in the list's container.
    SceneObject& selection = Panel(engine, "CategorySelectionPanel", &canvas);
    SceneObject& list = engine.CreateUiObject("CategoryList", &selection);
    list.AddComponent<LayoutRect>();
    SceneObject& item = engine.CreateUiObject("CategoryPrefab", &list);
    item.AddComponent<ImageView>();
    item.AddComponent<Button>();
    item.AddComponent<Cat>();
    item.AddComponent<OpenCategory>();
    LabelObject(engine, "Title", &item);
    categories.CategorySelectionPanel = &selection;
    categories.CategoryPrefab = &item;
    // The decor scene, with a way back from there.
    Button& decor = ButtonObject(engine, "DecorButton", &selection);
    auto& decorLoader = decor.gameObject().AddComponent<SceneLoader>();
    decorLoader.SceneName = kDecorSceneName;
    decor.AddListener([&decorLoader] { decorLoader.OnClick(); });
    LabelObject(engine, "Caption", &decor.gameObject(), "Airplanes");

    // The details panel with its offers.
    SceneObject& details = Panel(engine, "CategoryDetails", &canvas);
    categories.CategoryDetailImage = &engine.CreateUiObject("CategoryDetailImage", &details).AddComponent<ImageView>();
    categories.CategoryDetailTitle = &LabelObject(engine, "CategoryDetailTitle", &details);
    SceneObject& scroll = engine.CreateUiObject("Content", &details);
    categories.Content = &scroll.AddComponent<LayoutRect>();
    categories.CategoryDetailDescription = &LabelObject(engine, "CategoryDetailDescription", &scroll);

    SceneObject& offer = Panel(engine, "DownloadPanel", &details, false);
    Button& download = ButtonObject(engine, "DownloadButton", &offer);
    categories.DownloadNameButton = &LabelObject(engine, "DownloadNameButton", &download.gameObject(), "Download");
    download.AddListener([&loader] { loader.DownloadTrackers(); });
    categories.DownloadPanel = &offer;
    connection.DownloadPanel = &offer;

    SceneObject& progress = Panel(engine, "LoaderPercentageSlider", &details, false);
    progress.AddComponent<ProgressBar>();
    categories.LoaderPercentageSlider = &progress;

    SceneObject& ready = Panel(engine, "StartPanel", &details, false);
    Button& start = ButtonObject(engine, "StartButton", &ready);
    LabelObject(engine, "Caption", &start.gameObject(), "Start");
    categories.StartPanel = &ready;

    Button& link = ButtonObject(engine, "CategoryLinkButton", &details);
    categories.OpenWebsite = &link.gameObject().AddComponent<OpenWebsite>();
    categories.URLNameButton = &LabelObject(engine, "URLNameButton", &link.gameObject(), "Website");

    Button& back = ButtonObject(engine, "BackButton", &details);
    back.AddListener([&categories] { categories.BackFromCategoryDetails(); });

    // Connectivity panels.
    SceneObject& offline = Panel(engine, "NoInternetConnection", &canvas, false);
    LabelObject(engine, "Message", &offline, "No internet connection");
    ButtonObject(engine, "CatalogRetryButton", &offline).AddListener([&connection] { connection.RetryCatalog(); });
    connection.NoInternetConnection = &offline;
    SceneObject& localOnly = Panel(engine, "WorkWithoutInternet", &canvas, false);
    LabelObject(engine, "Message", &localOnly, "Working without internet");
    connection.WorkWithoutInternet = &localOnly;
    SceneObject& retry = Panel(engine, "RepeatDownload", &canvas, false);
    ButtonObject(engine, "RetryButton", &retry).AddListener([&connection] { connection.CheckInternetForRepeatButton(); });
    connection.RepeatDownload = &retry;

    // The cache panel of the preloading walk.
    SceneObject& cache = Panel(engine, "CachePanel", &canvas);
    loaders.CacheSlider = &BarObject(engine, "CacheSlider", &cache);
    loaders.CachePercentageText = &LabelObject(engine, "CachePercentageText", &cache, "0%");
    loaders.CachePanel = &cache;

    // The message window, with the backdrop that follows it.
    SceneObject& backdrop = Panel(engine, "PopupBackdrop", &canvas, false);
    SceneObject& window = Panel(engine, "PopupWindow", &canvas, false);
    window.AddComponent<OnEnableDisable>().SemiTransparentPanel = &backdrop;
    popup.PopupWindow = &window;
    popup.headingText = &LabelObject(engine, "Heading", &window);
    popup.bodyText = &LabelObject(engine, "Body", &window);
    ButtonObject(engine, "CloseButton", &window).AddListener([&window] { window.SetActive(false); });

    // The AR view: the camera picture is drawn behind it; the start offer leads here.
    SceneObject& arView = Panel(engine, "ARView", &canvas, false);
    start.AddListener([&details, &selection, &arView] {
        details.SetActive(false);
        selection.SetActive(false);
        arView.SetActive(true);
    });
    loaders.TriangleLoader = &Panel(engine, "TriangleLoader", &arView, false);
    // Turns with the device so that it reads upright however the phone is held.
    engine.CreateUiObject("DeviceIcon", &arView).AddComponent<RotateIcon>();
    SceneObject& assetLoader = Panel(engine, "AssetBundleLoader", &arView, false);
    loaders.AssetBundleLoader = &assetLoader;
    loaders.AssetBundleSlider = &BarObject(engine, "AssetBundleSlider", &assetLoader);
    ProgressBar& contentBar = BarObject(engine, "ContentSlider", &arView);
    contentBar.gameObject().SetActive(false);
    loaders.ContentSlider = &contentBar;
    loaders.LoadPercentageText = &LabelObject(engine, "LoadPercentageText", &arView, "0%");
    Button& feedback = ButtonObject(engine, "FeedbackButton", &arView);
    auto& mail = feedback.gameObject().AddComponent<mailto>();
    feedback.AddListener([&mail] { mail.PopupClick(); });
    Button& markerLink = ButtonObject(engine, "LinkButton", &arView);
    markerLink.gameObject().SetActive(false);
    markerLink.AddListener([&website] { website.OpenLink(); });
    loaders.LinkButton = &markerLink.gameObject();

    // Capture: the photo and record buttons of the AR view, and the share offer. The offer's carrier sits
    // on the canvas so that the capture components find it at set-up; its button shows after a capture.
    SceneObject& sharePanel = Panel(engine, "SharePanel", &canvas);
    auto& share = sharePanel.AddComponent<ShareButton>();
    Button& shareButton = ButtonObject(engine, "ShareButton", &sharePanel);
    shareButton.gameObject().SetActive(false);
    shareButton.AddListener([&share] { share.Share(); });
    share.button = &shareButton.gameObject();

    Button& photo = ButtonObject(engine, "PhotoButton", &arView);
    photo.AddListener([&snapshot] { snapshot.Snapshot(); });
    recorder.PhotoButton = &photo.gameObject();

    Button& recordButton = ButtonObject(engine, "RecordButton", &arView);
    SceneObject& recordObject = recordButton.gameObject();
    auto& record = recordObject.AddComponent<RecordButton>();
    record.button = &recordObject.AddComponent<ImageView>();
    record.countdown = &engine.CreateUiObject("RecordCountdown", &recordObject).AddComponent<ImageView>();
    recordObject.AddComponent<AppPaused>();
    recordButton.AddListener([&record] { record.StartStopRecording(); });

    // The controls stay out of the picture.
    snapshot.objectsFromHide = {&photo.gameObject(), &recordObject, &sharePanel, &feedback.gameObject(),
                                &markerLink.gameObject()};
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
    registry.Register<DownloadContent>("DownloadContent").Field("debug", &DownloadContent::debug);
    registry.Register<CheckInternetConnection>("CheckInternetConnection")
        .Field("auto", &CheckInternetConnection::autoCheck)
        .Field("CheckScreenTimeAfter", &CheckInternetConnection::CheckScreenTimeAfter)
        .Field("showInternetConnectionPanel", &CheckInternetConnection::showInternetConnectionPanel);
    registry.Register<mailto>("mailto").Field("FeedbackAddress", &mailto::FeedbackAddress);
    registry.Register<ImageTargetController>("ImageTargetController")
        .Field("TargetSize", &ImageTargetController::TargetSize);
    registry.Register<SnapshotShare>("SnapshotShare").Field("screenShotName", &SnapshotShare::screenShotName);
    registry.Register<RecordButton>("RecordButton").Field("MaxRecordingTime", &RecordButton::MaxRecordingTime);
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
    runner.AddOperation("CheckInternetConnection.resetTime", on(&CheckInternetConnection::resetTime));
    runner.AddOperation("ManageCategories.BackFromCategoryDetails", on(&ManageCategories::BackFromCategoryDetails));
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
