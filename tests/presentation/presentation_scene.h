#pragma once

// The presenters' shared scene on sim services: the retry panel with the connection check, the loading
// indicators, the popup, and the content root with dispatch. Each test fixture adds its presenter and
// what only it uses inside Build(), so every presenter is tested in the same surroundings.

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "catalog/internet_connection.h"
#include "categories/popup_control.h"
#include "content_cache/manage_loaders.h"
#include "engine/ui.h"
#include "platform/files.h"
#include "platform/sim/sim_platform.h"
#include "platform/storage_layout.h"
#include "presentation/parse_data.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace sheetlens::testing {

// The services outlive the engine that owns them; this base is built first and destroyed last.
struct PresentationServices {
    TempDir dir;
    SimPlatform sim = MakeSimPlatform(dir.str());
};

class PresentationScene : protected PresentationServices, public EngineTest {
  protected:
    PresentationScene() : EngineTest(std::move(sim.platform)) {}

    // Builds the shared objects, then `presenters` (in the same scene build), then runs set-up.
    template <typename BuildPresenters>
    void Build(BuildPresenters&& presenters) {
        {
            Engine::SceneBuildScope build(engine);
            repeatPanel = &Hidden("RepeatDownload");
            connection = &engine.CreateObject("InternetConnection").AddComponent<InternetConnection>();
            connection->RepeatDownload = repeatPanel;
            repeatText = &engine.CreateUiObject("Message", repeatPanel).AddComponent<Label>();
            repeatText->text = InternetConnection::kDownloadFailedText;
            connection->RepeatDownloadText = repeatText;

            loaders = &engine.CreateUiObject("Loaders").AddComponent<manageLoaders>();
            busy = &Hidden("TriangleLoader");
            linkButton = &Hidden("LinkButton");
            loaders->TriangleLoader = busy;
            loaders->LinkButton = linkButton;
            slider = &engine.CreateUiObject("ContentSlider").AddComponent<ProgressBar>();
            loaders->ContentSlider = slider;
            loaders->LoadPercentageText = &engine.CreateUiObject("LoadPercentageText").AddComponent<Label>();

            popupWindow = &Hidden("PopupWindow");
            popup = &engine.CreateUiObject("PopupControl").AddComponent<PopupControl>();
            popup->PopupWindow = popupWindow;
            popup->headingText = &engine.CreateUiObject("Heading", popupWindow).AddComponent<Label>();
            popup->bodyText = &engine.CreateUiObject("Body", popupWindow).AddComponent<Label>();

            arContent = &engine.CreateObject("ARContent");
            dispatch = &engine.CreateObject("parseData").AddComponent<parseData>();
            dispatch->ARContent = &arContent->transform();
            presenters();
        }
        Step();  // set-up
    }

    SceneObject& Hidden(const char* name, SceneObject* parent = nullptr) {
        SceneObject& object = engine.CreateUiObject(name, parent);
        object.SetActive(false);
        return object;
    }
    void FailUnscriptedDownloads() {
        sim.downloads->SetUnscriptedHook(
            [](const std::string& url) { ADD_FAILURE() << "unscripted URL " << url; });
    }

    std::string CacheFile(const std::string& name) const { return CachePath(dir.str(), name); }
    std::string CacheUrl(const std::string& name) const { return FileUrl(CacheFile(name)); }
    bool Cached(const std::string& name) { return engine.platform().files->Exists(CacheFile(name)); }
    std::string ReadCache(const std::string& name) {
        auto text = engine.platform().files->ReadText(CacheFile(name));
        return text ? *text : "<missing>";
    }
    int Line(const std::string& text) const { return logged->IndexOf(text); }

    SceneObject* repeatPanel = nullptr;
    Label* repeatText = nullptr;
    SceneObject* busy = nullptr;
    SceneObject* linkButton = nullptr;
    SceneObject* popupWindow = nullptr;
    SceneObject* arContent = nullptr;
    InternetConnection* connection = nullptr;
    manageLoaders* loaders = nullptr;
    ProgressBar* slider = nullptr;
    PopupControl* popup = nullptr;
    parseData* dispatch = nullptr;
};

}  // namespace sheetlens::testing
