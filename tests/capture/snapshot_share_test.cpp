/*
 * Presses the photo button in the simulated scene of `CaptureTest` and checks what follows: the
 * PNG file, the share offer, the gallery copy, the log and the notice. A test starts a capture,
 * then steps the engine, because the hiding, the file and the gallery copy come over later frames.
 * `Settle` waits for the gallery's save count, so it suits captures that end in a save; tests of
 * failed captures step a fixed number of frames instead. Scene, log and saves live as long as one
 * test, so loops clear or raise their counts themselves.
 */
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_scene.h"

namespace sheetlens::testing {
namespace {

// A file that cannot be opened reads as an empty vector, not as an error, so callers check the
// size before they index into the bytes.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins four bytes with the highest first, as PNG stores its numbers: 00 00 04 38 gives 4 * 256 +
// 56 = 1080. Each byte is widened to 32 unsigned bits before the shift, since a shift by 24 could
// otherwise reach the sign bit of an int. The caller must make sure that `at + 3` is inside the
// vector.
std::uint32_t BigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

class SnapshotTest : public CaptureTest {
  protected:
    void Settle() { StepUntilSaves(expectedSaves); }
    // Counts the saves since the test began, not since the last click. One fits a test with a
    // single photo; a test that takes more must raise it before the next `Settle`.
    std::size_t expectedSaves = 1;
};

TEST_F(SnapshotTest, WritesAnRgbPngAtScreenSizeFromAFrameDrawnWithoutTheHiddenObjects) {
    // The capture file appears at the end of a frame; what was on screen when that frame was drawn?
    bool overlayDrawnInCapturedFrame = true;
    // Each frame drawn before the file exists overwrites the flag, so the value left is that of
    // the last such frame. The flag starts as true, so a renderer that is never called fails the
    // test too.
    engine.SetRenderer([&](Engine&) {
        if (!std::filesystem::exists(CapturePath())) {
            overlayDrawnInCapturedFrame = overlay->activeSelf() || photoButton->activeSelf();
        }
    });
    ASSERT_TRUE(ClickButton(engine, "PhotoButton"));
    Settle();

    EXPECT_FALSE(overlayDrawnInCapturedFrame);
    const std::vector<std::uint8_t> png = ReadFile(CapturePath());
    // The last byte read below is at index 25. The fixed offsets follow from the PNG layout: 8
    // bytes of signature, 4 of chunk length and 4 of chunk type put the IHDR width at 16.
    ASSERT_GT(png.size(), 26U);
    EXPECT_EQ(BigEndian(png, 16), 1080U);  // IHDR width
    EXPECT_EQ(BigEndian(png, 20), 2340U);  // IHDR height
    EXPECT_EQ(png[24], 8);                 // bit depth
    EXPECT_EQ(png[25], 2);                 // colour type: RGB, no alpha
    EXPECT_EQ(snapshot->screenImage, nullptr);
}

TEST_F(SnapshotTest, OffersTheFileCopiesItAndRestoresEachObjectsOwnState) {
    ASSERT_TRUE(ClickButton(engine, "PhotoButton"));
    // One frame is enough to be inside the capture, where the objects are hidden but no file has
    // been offered yet.
    Step();
    EXPECT_FALSE(overlay->activeSelf());
    EXPECT_FALSE(shareButton->activeSelf());
    Settle();

    EXPECT_TRUE(overlay->activeSelf());
    EXPECT_TRUE(photoButton->activeSelf());
    // Restoring must go by the state noted for each object; switching everything on again would
    // also show this hint.
    EXPECT_FALSE(closedHint->activeSelf()) << "an object the user had hidden stays hidden";
    EXPECT_TRUE(shareButton->activeSelf());
    EXPECT_EQ(share->sharePath, CapturePath());
    EXPECT_TRUE(logged->Contains(CapturePath()));
    EXPECT_TRUE(logged->Contains("Permission result: Granted"));
    EXPECT_EQ(sim.gallery->Album("GalleryAR"), std::vector<std::string>{"My img 1.png"});
    EXPECT_EQ(sim.gallery->Saves().at(0).sourcePath, CapturePath());
}

TEST_F(SnapshotTest, APressDuringACaptureChangesNothing) {
    ASSERT_TRUE(ClickButton(engine, "PhotoButton"));
    Step();
    snapshot->Snapshot();  // the photo button itself is hidden now; its binding can still be called
    Settle();
    // Ten more frames give a second capture, had one been queued, time to show up in the counts
    // below.
    Step(10);

    EXPECT_EQ(logged->CountContaining("A capture is running"), 1);
    EXPECT_EQ(logged->Count(CapturePath()), 1);
    EXPECT_EQ(sim.gallery->Saves().size(), 1U);
    EXPECT_TRUE(overlay->activeSelf());
}

TEST_F(SnapshotTest, AFailedCaptureKeepsThePreviousFileAndOffersNothing) {
    enum class Failure { Write, Readback };
    // Each pass first takes a good photo, so that there is a previous file to keep, and only then
    // makes one stage fail. The pass tells the write failure from the read-back failure, and the
    // expectations are the same for both.
    for (Failure failure : {Failure::Write, Failure::Readback}) {
        SCOPED_TRACE(failure == Failure::Write ? "write" : "read-back");
        ASSERT_TRUE(ClickButton(engine, "PhotoButton"));
        Settle();
        share->Share();  // the offer goes; a good capture would bring it back
        const std::vector<std::uint8_t> previous = ReadFile(CapturePath());
        const std::size_t saves = sim.gallery->Saves().size();
        logged->Clear();

        files->FailWrites(failure == Failure::Write);
        sim.renderer->FailReadbacks(failure == Failure::Readback ? "context lost" : "");
        ASSERT_TRUE(ClickButton(engine, "PhotoButton"));
        // A failed capture adds no save, so `Settle` would have nothing to wait for; a fixed
        // number of frames stands in for it.
        Step(10);
        files->FailWrites(false);
        sim.renderer->FailReadbacks("");

        EXPECT_EQ(ReadFile(CapturePath()), previous);
        EXPECT_FALSE(shareButton->activeSelf());
        EXPECT_EQ(sim.gallery->Saves().size(), saves);
        EXPECT_EQ(logged->CountContaining("Cannot capture the screen to " + CapturePath()), 1);
        EXPECT_TRUE(overlay->activeSelf());
        EXPECT_TRUE(photoButton->activeSelf());
        EXPECT_FALSE(snapshot->capturing());
        // The gallery keeps its saves across passes: after the first pass it holds 1, so the good
        // photo of the second pass must wait for 2.
        expectedSaves = saves + 1;
    }
}

TEST_F(SnapshotTest, ANameThatIsNotOneFileInTheDataDirectoryWritesNothing) {
    const std::string data = files->PersistentDataPath();
    // The last name has a zero byte inside. The explicit length keeps it; built from the bare
    // literal, the string would end at "x.png" and be a plain name.
    const std::vector<std::string> names = {"../../x.png", "sub/x.png", "..\\x.png",
                                            "..",          "",          std::string("x.png\0.txt", 11)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        logged->Clear();
        snapshot->screenShotName = name;
        ASSERT_TRUE(ClickButton(engine, "PhotoButton"));
        Step(10);
        EXPECT_EQ(
            logged->CountContaining("Cannot capture the screen: \"" + name + "\" is not a plain file name"),
            1);
        // Asks for a regular file rather than for existence, because a name such as ".." leads to
        // a directory that does exist.
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::path(data) / name))
            << "nothing written";
        EXPECT_FALSE(shareButton->activeSelf());
        EXPECT_TRUE(sim.gallery->Saves().empty());
        EXPECT_TRUE(overlay->activeSelf()) << "nothing was hidden";
    }
    EXPECT_TRUE(std::filesystem::is_empty(data));
}

TEST_F(SnapshotTest, SharingOffersTheFileAloneAndHidesTheButton) {
    share->Share();
    EXPECT_TRUE(logged->Contains("Nothing to share yet: take a picture or record a video first"));
    EXPECT_TRUE(sim.shareSheet->Shared().empty());

    // Makes the offer directly, so sharing is tested without running a capture.
    share->ShowButton(CapturePath());
    sim.shareSheet->FailWith("no application can take it");
    ASSERT_TRUE(ClickButton(engine, "ShareButton"));
    EXPECT_TRUE(shareButton->activeSelf()) << "a failed share keeps the offer";
    EXPECT_EQ(logged->Count("Cannot share " + CapturePath() + ": no application can take it"), 1);

    sim.shareSheet->FailWith("");
    ASSERT_TRUE(ClickButton(engine, "ShareButton"));
    EXPECT_FALSE(shareButton->activeSelf());
    const ShareRequest& request = sim.shareSheet->Shared().back();
    EXPECT_EQ(request.filePath, CapturePath());
    EXPECT_TRUE(request.text.empty());
    EXPECT_TRUE(request.subject.empty());
}

// Permission governs only the copy in the gallery album; the captured file and the share offer
// must not depend on it.
TEST_F(SnapshotTest, DeniedStoragePermissionStillLeavesTheFileAndTheOffer) {
    sim.gallery->SetPermission(GalleryPermission::Denied);
    ASSERT_TRUE(ClickButton(engine, "PhotoButton"));
    Settle();
    EXPECT_TRUE(logged->Contains("Permission result: Denied"));
    EXPECT_TRUE(std::filesystem::exists(CapturePath()));
    EXPECT_TRUE(shareButton->activeSelf());
    EXPECT_TRUE(sim.gallery->Album("GalleryAR").empty());
}

TEST_F(SnapshotTest, ASaverErrorIsLogged) {
    gallery->SaveVideoToGallery(dir / "missing.mp4");
    // The error is awaited through the log, since a failed save leaves nothing else here to wait
    // for.
    StepUntil([this] { return logged->CountContaining("Cannot save ") > 0; });
    EXPECT_EQ(
        logged->CountContaining("Cannot save " + (dir / "missing.mp4") + " to the gallery: no such file"), 1);
}

}  // namespace
}  // namespace sheetlens::testing

namespace sheetlens::testing {
namespace {

// What the notice tells after a photo, for each outcome of the gallery copy; it goes after a while.
TEST_F(SnapshotTest, TheNoticeTellsWhetherThePhotoReachedTheGallery) {
    struct Case {
        const char* outcome;
        GalleryPermission permission;
        bool missingFile;
        const char* text;
    };
    const Case cases[] = {
        {"granted", GalleryPermission::Granted, false, "Saved to the gallery"},
        {"denied", GalleryPermission::Denied, false,
         "The photo was not saved: the gallery needs your permission"},
        {"saver error", GalleryPermission::Granted, true, "The photo was not saved to the gallery"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        sim.gallery->SetPermission(c.permission);
        // Hidden before each case, so the wait below ends on this case's notice and not on one
        // left from the case before.
        notice->gameObject().SetActive(false);
        if (c.missingFile) {
            // A photo would create its own file first, so the saver error is reached by handing
            // the gallery a path that has no file.
            gallery->SaveImageToGallery(dir / "missing.png");
        } else {
            ASSERT_TRUE(ClickButton(engine, "PhotoButton"));
        }
        StepUntil([&] { return notice->gameObject().activeSelf(); });
        EXPECT_EQ(notice->label->text, c.text);
        // The extra tenth of a second takes the clock past the end of the notice's display time.
        StepFor(notice->seconds + 0.1);
        EXPECT_FALSE(notice->gameObject().activeSelf());
    }
}

}  // namespace
}  // namespace sheetlens::testing
