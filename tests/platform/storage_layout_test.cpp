/*
 * Checks how content links become cache file names, paths, file URLs and row keys, and which
 * directory the data goes to. Most tests walk a table of inputs with literal expected results and
 * add the input to the failure message, so a broken row names itself. Since the expected names are
 * written out rather than computed, a change to a naming rule fails here. Only the last test needs
 * a simulated platform, whose identity it changes between checks.
 */
#include "platform/storage_layout.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/portable/file_reader/file_url_download.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

struct NameCase {
    std::string url;
    std::string name;
};

TEST(StorageLayoutTest, PictureNamesAreTheLastPieceWholeAndUnchanged) {
    // Everything after the last "/" counts: "?size=2" stays in the name and "%20" is not decoded.
    // A link without a "/" is its own name, and one that ends in "/" gives an empty name.
    const std::vector<NameCase> cases = {
        {"https://cdn.example/markers/poster.jpg", "poster.jpg"},
        {"https://cdn.example/a/photo.JPG?size=2", "photo.JPG?size=2"},
        {"https://cdn.example/a/Photo%20One.png", "Photo%20One.png"},
        {"poster.png", "poster.png"},
        {"https://cdn.example/a/", ""},
        {"", ""},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(PictureCacheName(url), name) << url;
        // Both functions must agree on each link, so the picture name adds nothing to the last
        // piece.
        EXPECT_EQ(LastPiece(url), name) << url;
    }
}

TEST(StorageLayoutTest, VideoNamesFollowTheVideoLinkRule) {
    // For the hosting forms the known prefix goes and ".mp4" is added to all that remains, so
    // "abc123&t=10" keeps its "&t=10". Other links give their last piece with its own extension,
    // as "clip.mov" shows.
    const std::vector<NameCase> cases = {
        {"https://www.youtube.com/watch?v=abc123", "abc123.mp4"},
        {"https://www.youtube.com/watch?v=abc123&t=10", "abc123&t=10.mp4"},
        {"https://youtu.be/abc123", "abc123.mp4"},
        {"http://www.youtube.com/watch?v=abc123", "abc123.mp4"},
        {"http://youtu.be/abc123", "abc123.mp4"},
        {"https://drive.google.com/open?id=F1le", "F1le.mp4"},
        {"https://cdn.example/v/clip.mp4", "clip.mp4"},
        {"https://cdn.example/v/clip.mov", "clip.mov"},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(RawVideoCacheName(url), name) << url;
        // A raw name that can be a file name must come through unchanged; the digest is for the
        // others.
        EXPECT_EQ(VideoCacheName(url), name) << url;
    }
}

TEST(StorageLayoutTest, LinksWhoseNameCannotBeAFileGetAStableDigestName) {
    // A hosting link in an unrecognised form keeps its "/" after the prefixes are removed.
    const std::string video = "https://m.youtube.com/watch?v=abc123";
    // Without this precondition the checks below could pass without reaching the digest.
    ASSERT_FALSE(IsSafeFileName(RawVideoCacheName(video)));
    // FNV-1a 64 of the whole link, as cached names from earlier runs were made.
    EXPECT_EQ(VideoCacheName(video), "f747a4966c43d70f.mp4");
    // The two links differ only in their last character, so the digest has to cover the link to
    // its end.
    EXPECT_NE(VideoCacheName(video), VideoCacheName("https://m.youtube.com/watch?v=abc124"));

    // An empty name, ".." and a name with a backslash each fall back to the digest. The extension
    // survives where there is one: the name x\y.ogg becomes 16 hex digits and ".ogg", while the
    // two before it get the digits alone.
    const std::vector<std::pair<std::string, std::string>> audio = {
        {"https://cdn.example/a/song.mp3", "song.mp3"},
        {"https://cdn.example/a/", "7bbf702774bf4ef6"},
        {"https://cdn.example/a/..", "985d0a55f33d5b92"},
        {"https://cdn.example/a/x\\y.ogg", "3f5169e3bbd582ac.ogg"},
    };
    for (const auto& [url, name] : audio) {
        EXPECT_EQ(AudioCacheName(url), name) << url;
        EXPECT_TRUE(IsSafeFileName(AudioCacheName(url))) << url;
    }
}

TEST(StorageLayoutTest, SharedDriveVideosAreFetchedFromTheirDownloadLink) {
    // The id is carried over into the "uc" form, and the scheme becomes http. Links of other hosts
    // come back as they were.
    EXPECT_EQ(VideoDownloadUrl("https://drive.google.com/open?id=F1le"),
              "http://drive.google.com/uc?id=F1le");
    EXPECT_EQ(VideoDownloadUrl("https://cdn.example/v/clip.mp4"), "https://cdn.example/v/clip.mp4");
}

TEST(StorageLayoutTest, PictureEncodingIsChosenByPlainSubstringsPngFirst) {
    // Only the all-lower and all-upper spellings match, so "photo.Png" is unsupported. The match
    // may lie anywhere in the name, which is why "photo.JPG?size=2" is a JPEG and "photo.png.jpg"
    // counts as PNG.
    const std::vector<std::pair<std::string, PictureEncoding>> cases = {
        {"photo.png", PictureEncoding::Png},         {"photo.PNG", PictureEncoding::Png},
        {"photo.png.jpg", PictureEncoding::Png},     {"photo.jpg", PictureEncoding::Jpeg},
        {"photo.JPG?size=2", PictureEncoding::Jpeg}, {"photo.jpeg", PictureEncoding::Unsupported},
        {"photo.Png", PictureEncoding::Unsupported}, {"photo.Jpg", PictureEncoding::Unsupported},
        {"", PictureEncoding::Unsupported},
    };
    for (const auto& [name, encoding] : cases) {
        EXPECT_EQ(PictureEncodingFor(name), encoding) << name;
    }
}

TEST(StorageLayoutTest, PathsAndKeysAreJoinedAsStored) {
    EXPECT_EQ(CachePath("/data/app", "poster.jpg"), "/data/app/poster.jpg");
    EXPECT_EQ(FileUrl(CachePath("/data/app", "clip.mp4")), "file:///data/app/clip.mp4");
    EXPECT_EQ(RowVersionKey(0), "version0");
    EXPECT_EQ(RowVersionKey(12), "version12");
}

TEST(StorageLayoutTest, FileUrlsEncodeWhatTheReaderWouldMisreadAndRoundTrip) {
    // A raw "?" or "#" would end the path when the URL is read, and a raw "%" would start an
    // escape: "/data/%41.mp3" would come back as "/data/A.mp3". Bytes outside ASCII are encoded
    // one by one, so the two bytes of the accented letter give "%C3%A9", while the space and "&"
    // stay as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/100%.mp4", "file:///data/100%25.mp4"},
        {"/data/abc123&t=10.mp4", "file:///data/abc123&t=10.mp4"},
        {"/data/photo.JPG?size=2", "file:///data/photo.JPG%3Fsize=2"},
        {"/data/a#b.mp3", "file:///data/a%23b.mp3"},
        {"/data/caf\xC3\xA9 bar.mp3", "file:///data/caf%C3%A9 bar.mp3"},
        {"/data/a\nb\x7f.mp3", "file:///data/a%0Ab%7F.mp3"},
        {"/data/%41.mp3", "file:///data/%2541.mp3"},
    };
    for (const auto& [path, url] : cases) {
        EXPECT_EQ(FileUrl(path), url) << path;
        Result<std::string> back = FileUrlToPath(FileUrl(path));
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back.value(), path);
    }
}

TEST(StorageLayoutTest, OnlyHttpAndHttpsLinksAreRemoteContent) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://cdn.example/a.png", true},
        {"https://cdn.example/a.png", true},
        {"HTTPS://cdn.example/a.png", true},
        {"file:///etc/passwd", false},
        {"ftp://cdn.example/a.png", false},
        {"httpx://cdn.example/a.png", false},
        {"http:/cdn.example/a.png", false},
        {"/data/a.png", false},
        {"", false},
    };
    for (const auto& [url, remote] : cases) {
        EXPECT_EQ(IsRemoteContentUrl(url), remote) << url;
    }
}

TEST(StorageLayoutTest, TheDataDirectoryIsTheProjectFolderOnlyInTheWindowsEditor) {
    testing::TempDir dir;
    SimPlatform sim = MakeSimPlatform(dir.str());
    // Both directories are read before the identity changes, so the expected values stay fixed
    // through the loop.
    const std::string persistent = sim.platform.files->PersistentDataPath();
    const std::string project = sim.platform.files->ProjectDataPath();
    const std::vector<std::pair<RuntimePlatform, std::string>> cases = {
        {RuntimePlatform::WindowsEditor, project},  {RuntimePlatform::OSXEditor, persistent},
        {RuntimePlatform::LinuxEditor, persistent}, {RuntimePlatform::LinuxPlayer, persistent},
        {RuntimePlatform::Android, persistent},     {RuntimePlatform::IPhonePlayer, persistent},
    };
    for (const auto& [identity, expected] : cases) {
        sim.device->SetPlatform(identity);
        EXPECT_EQ(ChooseDataDirectory(sim.platform), expected) << static_cast<int>(identity);
    }
    // With no device to ask, the choice must fall back to the persistent directory.
    sim.platform.device.reset();
    EXPECT_EQ(ChooseDataDirectory(sim.platform), persistent);
}

}  // namespace
}  // namespace sheetlens
