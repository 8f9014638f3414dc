// The browser capture services' own logic, run under Node (the preset's emulator): the gallery's
// numbering in the preferences and its refusals, the share sheet's missing file, the names and types of
// captured files, and the microphone's device list. Exits non-zero on a wrong result, printing what it saw.

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/preferences.h"
#include "platform/web/capture/browser_file_offer.h"
#include "platform/web/capture/browser_microphone.h"
#include "platform/web/capture/media_recorder_service.h"
#include "web_check.h"

namespace sheetlens {
namespace {

// Checks the capture services against a preference store held in memory and small files written at
// the root of the file system. The store stands behind the gallery saver, so the tests can read
// which numbers were taken and how often they were saved. The remaining tests call the naming
// helpers, the share sheet and the microphone directly. The order in main matters: the share sheet
// test offers a photo that the gallery test wrote.
class MemoryPreferences final : public PreferenceStore {
  public:
    bool HasKey(std::string_view key) const override { return m_values.contains(std::string(key)); }
    int GetInt(std::string_view key, int fallback) const override {
        const auto found = m_values.find(std::string(key));
        return found != m_values.end() ? found->second : fallback;
    }
    void SetInt(std::string_view key, int value) override { m_values[std::string(key)] = value; }
    void Save() override { ++saves; }
    void DeleteAll() override { m_values.clear(); }

    // Counts the calls to Save, which is how the gallery test sees that a number was stored at
    // once and not left for later.
    int saves = 0;

  private:
    std::map<std::string, int, std::less<>> m_values;
};

void TestGalleryNumbering() {
    // Declared before the saver, which is given a reference to it, so that it is destroyed after
    // the saver.
    MemoryPreferences preferences;
    BrowserGallerySaver gallery(preferences);
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // SaveImage looks for it. The file is left in place for TestShareSheet.
    std::ofstream("/photo.png") << "png";
    std::ofstream("/clip.webm") << "webm";
    // The key joins album and format, so each format within an album counts on its own; that is
    // why the video below starts again at 1.
    const std::string imageKey = GalleryNumberKey("GalleryAR", "My img {0}.png");
    const std::string videoKey = GalleryNumberKey("GalleryAR", "My video {0}.webm");
    CheckEqual(imageKey, "gallery.GalleryAR/My img {0}.png", "the preference key of an album's numbers");

    for (int copy = 1; copy <= 3; ++copy) {
        auto saved = gallery.SaveImage("/photo.png", "GalleryAR", "My img {0}.png");
        Check(saved && *saved == GalleryPermission::Granted,
              "a photo's copy " + std::to_string(copy) + " is granted");
    }
    // The preference holds the last number taken, not the next one: after three copies it reads 3.
    Check(preferences.GetInt(imageKey, 0) == 3, "three photos take the numbers 1 to 3");
    auto video = gallery.SaveVideo("/clip.webm", "GalleryAR", "My video {0}.webm");
    Check(video && *video == GalleryPermission::Granted, "a video's copy is granted");
    Check(preferences.GetInt(videoKey, 0) == 1, "videos number on their own, from 1");
    // Three photos and one video make four saves, one for each copy.
    Check(preferences.saves == 4, "every copy's number is saved at once");

    struct Refused {
        const char* source;
        const char* album;
        const char* format;
        const char* what;
    };
    // Each row spoils one argument and keeps the other two valid, so a refusal can only come from
    // the argument named in the last column.
    const std::vector<Refused> refusals = {
        {"/missing.png", "GalleryAR", "My img {0}.png", "a missing file"},
        {"/photo.png", "", "My img {0}.png", "an empty album"},
        {"/photo.png", "../up", "My img {0}.png", "an album that leaves its folder"},
        {"/photo.png", "GalleryAR", "My img.png", "a format without {0}"},
        {"/photo.png", "GalleryAR", "a/b {0}.png", "a format naming a folder"},
    };
    for (const Refused& refused : refusals) {
        const int before = preferences.GetInt(imageKey, 0);
        auto saved = gallery.SaveImage(refused.source, refused.album, refused.format);
        Check(!saved, std::string(refused.what) + " is an error");
        // A refused copy must not use up a number, or the album's numbering would show a gap.
        Check(preferences.GetInt(imageKey, 0) == before, std::string(refused.what) + " takes no number");
    }
}

void TestShareSheet() {
    BrowserShareSheet share;
    // Needs /photo.png from TestGalleryNumbering. The cast is written out because the result is
    // passed on as a plain bool.
    Check(static_cast<bool>(share.Share({"/photo.png", "", ""})), "an existing file is offered");
    Status missing = share.Share({"/nothing.mp4", "", ""});
    // The error has to contain the path, so that whoever reads it can tell which file was missing.
    Check(!missing && missing.error().find("/nothing.mp4") != std::string::npos,
          "a missing file is an error naming it");
}

void TestNamesAndTypes() {
    CheckEqual(GalleryName("My img {0}.png", 12), "My img 12.png", "the numbered gallery name");
    struct Typed {
        const char* path;
        const char* type;
    };
    // The type follows from the extension alone; folders and the rest of the name play no part. An
    // extension that is not a known capture type gives an empty string, as the last row shows.
    for (const Typed& typed : std::vector<Typed>{{"/a/PictureShare.png", "image/png"},
                                                 {"/a/b.jpg", "image/jpeg"},
                                                 {"/a/Recording_1.mp4", "video/mp4"},
                                                 {"/a/Recording_1.webm", "video/webm"},
                                                 {"/a/notes.txt", ""}}) {
        CheckEqual(std::string(CaptureFileType(typed.path)), typed.type,
                   std::string("the type of ") + typed.path);
    }
    // A recorder's type may carry a codec list after the semicolon; the extension depends only on
    // the part before it.
    CheckEqual(RecordingExtension("video/mp4;codecs=avc1.42E01E,mp4a.40.2"), ".mp4",
               "MP4 recordings end in .mp4");
    CheckEqual(RecordingExtension("video/webm;codecs=vp8,opus"), ".webm", "WebM recordings end in .webm");
}

void TestDeviceNames() {
    // The text has an empty line in the middle and a newline at the end; neither may turn into a
    // nameless device, so three newlines still give two names.
    const std::vector<std::string> names = SplitDeviceNames("Built-in\n\nHeadset mic\n");
    Check(names == std::vector<std::string>{"Built-in", "Headset mic"},
          "device names are the non-empty lines");
    Check(SplitDeviceNames("").empty(), "no devices: no names");
    // Under Node there are no media devices: none are listed and none can be opened.
    BrowserMicrophone microphone;
    Check(microphone.Devices().empty(), "without media devices the list is empty");
    // "Built-in" is only a name from the text above, not a device that exists here, so the capture
    // has to be refused.
    Check(!microphone.StartCapture("Built-in", 44100, 1, nullptr), "an unknown microphone is an error");
}

}  // namespace
}  // namespace sheetlens

int main() {
    sheetlens::TestGalleryNumbering();
    sheetlens::TestShareSheet();
    sheetlens::TestNamesAndTypes();
    sheetlens::TestDeviceNames();
    std::printf("%d failures\n", sheetlens::g_failures);
    // The status is 0 or 1 and not the count, since an exit status keeps only eight bits and 256
    // failures would read as success.
    return sheetlens::g_failures == 0 ? 0 : 1;
}
