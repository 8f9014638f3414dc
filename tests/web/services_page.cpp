// The browser services in a real page, for tests/web/services_page.mjs: mounts the storage, counts
// visits in a stored file, downloads from the test server (a body, a target file, a 404, a body over
// its cap), opens the camera and takes frames, decodes and plays a sound, plays a downloaded video
// into frames, then publishes what it saw on window.servicesPage.

#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/web/common/js_heap.h"
#include "platform/web/web_services.h"

namespace sheetlens {
namespace {

// Exercises the browser services from a frame loop and leaves the results as strings on
// window.servicesPage. main passes Start to the storage mount; Start installs the services into a
// heap-allocated Page, begins the downloads and the camera, and registers Step. Step finds the
// Page through g_page and polls the services, since their results arrive over many frames. The key
// "done" is published last, after the other results or with the error that kept the services from
// being installed.
EM_JS(void, Publish, (const char* key, const char* value), {
    globalThis.servicesPage = globalThis.servicesPage || {};
    globalThis.servicesPage[UTF8ToString(key)] = UTF8ToString(value);
});

// On the heap because Step keeps using it after Start has returned. The platform is declared
// first, so on destruction the downloads and the sound source would go before the services that
// made them.
struct Page {
    Platform platform;
    // The name is the prefix of the published keys: "body" gives "bodyError" and "bodyBody".
    std::vector<std::pair<std::string, std::unique_ptr<Download>>> downloads;
    std::int64_t frame = 0;
    int cameraFrames = 0;
    std::unique_ptr<Download> sound;
    // Stays null until decoding has been tried, so it also marks that the sound was dealt with.
    std::unique_ptr<AudioSource> source;
    std::unique_ptr<Download> video;
    bool videoLoaded = false;
    int videoFrames = 0;
    std::string videoError;
    bool published = false;
};

Page* g_page = nullptr;

EM_JS(char*, PageOrigin, (), {
    const size = lengthBytesUTF8(location.origin) + 1;
    const memory = _sheetlens_web_alloc(size);
    stringToUTF8(location.origin, memory, size);
    return memory;
});

std::string Origin() {
    return TakeJsString(PageOrigin());
}

void Step(void* /*unused*/) {
    Page& page = *g_page;
    page.platform.downloads->Pump();
    ++page.frame;
    if (const CameraFrame* frame = page.platform.camera->Frame(page.frame)) {
        std::uint64_t sum = 0;
        // Sampling one element in 97 is enough to tell a picture from black; a frame whose samples
        // are all zero is not counted.
        for (std::size_t i = 0; i < frame->image.pixels.size(); i += 97) {
            sum += frame->image.pixels[i];
        }
        if (sum > 0) {
            ++page.cameraFrames;
            Publish("cameraSize",
                    (std::to_string(frame->image.width) + "x" + std::to_string(frame->image.height)).c_str());
        }
    } else if (page.platform.camera->Ended()) {
        Publish("cameraError", page.platform.camera->EndReason().c_str());
    }
    if (page.sound && page.sound->Succeeded() && !page.source) {
        Result<std::shared_ptr<const AudioClip>> clip = page.platform.audio->DecodeClip(page.sound->Body());
        Publish("soundDecode", clip ? "ok" : clip.error().c_str());
        // Created even when decoding failed: the completion test below waits for a source, and
        // without one this block would run again on each step.
        page.source = page.platform.audio->CreateSource();
        if (clip) {
            page.source->SetClip(std::move(clip).value());
            page.source->SetVolume(50);
            page.source->Play();
        }
    }
    VideoPlayer& player = *page.platform.videoPlayer;
    if (page.video && page.video->Succeeded() && !page.videoLoaded) {
        page.videoLoaded = true;
        // Set before Load so that an error raised while loading is not missed. The handler only
        // stores the text; a later part of Step publishes it.
        player.SetErrorHandler([&page](const std::string& error) { page.videoError = error; });
        // This is the file the video download writes, which is why loading waits for that download
        // to succeed.
        player.Load("file:///sheetlens/cache/landing.mp4");
        player.Play();
    }
    // The video's clock is the step count at an assumed 60 steps a second, not real time: step 90
    // plays the moment at 1.5 s.
    player.Update(static_cast<double>(page.frame) / 60.0);
    Image shown;
    if (player.SwapFrame(shown)) {
        ++page.videoFrames;
        Publish("videoSize", (std::to_string(shown.width) + "x" + std::to_string(shown.height)).c_str());
    }
    if (!page.videoError.empty()) {
        Publish("videoError", page.videoError.c_str());
    }
    // The source is required because its playing state is read when the results are published. A
    // video error counts as finished, so a video that cannot play does not hold up the rest.
    const bool mediaDone = page.source && (page.videoFrames >= 3 || !page.videoError.empty());
    bool done = (page.cameraFrames >= 3 || page.platform.camera->Ended()) && mediaDone;
    for (const auto& [name, download] : page.downloads) {
        done = done && download->IsDone();
    }
    // The loop goes on after the results are out; the flag keeps them from being published again.
    if (!done || page.published) {
        return;
    }
    page.published = true;
    for (const auto& [name, download] : page.downloads) {
        Publish((name + "Error").c_str(), download->ErrorText().c_str());
        Publish((name + "Body").c_str(), download->Text().c_str());
    }
    const Result<std::string> cached = page.platform.files->ReadText("/sheetlens/cache/target.txt");
    Publish("soundPlaying", page.source->IsPlaying() ? "yes" : "no");
    Publish("targetFile", cached ? cached->c_str() : ("missing: " + cached.error()).c_str());
    // Comes before "done", since a script waiting for that key may leave the page as soon as it
    // appears.
    page.platform.preferences->Save();
    Publish("done", "yes");
}

void Start(Status mounted) {
    Publish("mount", mounted ? "ok" : mounted.error().c_str());
    PlatformRecipe recipe;
    recipe.use = PlatformUse::Viewer;
    // Eight bytes, so that the "capped" download, which asks for hello.txt as a Picture, runs over
    // its limit while "body" fetches the same file as a Table.
    recipe.downloadLimits.For(DownloadKind::Picture).maxBytes = 8;
    g_page = new Page;
    Page& page = *g_page;
    // Without services there is nothing to poll, so "done" carries the error and no loop is
    // started.
    if (Status installed = InstallWebServices(page.platform, recipe); !installed) {
        Publish("done", installed.error().c_str());
        return;
    }
    const int visits = page.platform.preferences->GetInt("visits") + 1;
    page.platform.preferences->SetInt("visits", visits);
    Publish("visits", std::to_string(visits).c_str());
    // Read before the "target" download starts, as that one writes the same path; what is found
    // here was left by an earlier visit.
    const Result<std::string> earlier = page.platform.files->ReadText("/sheetlens/cache/target.txt");
    Publish("earlierTarget", earlier ? earlier->c_str() : "");

    const std::string origin = Origin();
    page.downloads.emplace_back(
        "body", page.platform.downloads->Start(origin + "/data/hello.txt", DownloadKind::Table));
    page.downloads.emplace_back("missing", page.platform.downloads->Start(origin + "/data/missing"));
    page.downloads.emplace_back(
        "capped", page.platform.downloads->Start(origin + "/data/hello.txt", DownloadKind::Picture));
    page.downloads.emplace_back("target", page.platform.downloads->Start(DownloadRequest{
                                              origin + "/data/hello.txt", "/sheetlens/cache/target.txt"}));
    page.sound = page.platform.downloads->Start(origin + "/data/sound.mp3", DownloadKind::Audio);
    page.video = page.platform.downloads->Start(
        DownloadRequest{origin + "/data/landing.mp4", "/sheetlens/cache/landing.mp4", DownloadKind::Video});
    CameraSettings camera;
    camera.kind = CameraSourceKind::Webcam;
    if (Status opened = page.platform.camera->Open(camera); !opened) {
        Publish("cameraError", opened.error().c_str());
    }
    // A rate of 0 ties Step to the browser's animation frames, and false lets this call return
    // instead of unwinding the stack. Step gets no argument and relies on g_page being set above.
    emscripten_set_main_loop_arg(Step, nullptr, 0, false);
}

}  // namespace
}  // namespace sheetlens

int main() {
    sheetlens::MountPersistentStorage(sheetlens::Start);
    return 0;
}
