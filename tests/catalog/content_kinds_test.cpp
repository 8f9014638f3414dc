/*
 * Checks the `kContentKinds` table and the functions around it: finding a kind by its word, naming
 * its cached file, and reading its URL from a marker row or from content metadata. The expected
 * values are written out here instead of being taken from the table, so a new kind or a changed
 * order must be entered in both places.
 */
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "catalog/content_kinds.h"
#include "presentation/content_metadata.h"

namespace sheetlens {
namespace {

// Searches the table from its start. The function has to return a reference even for a kind that
// is not there, so it marks the test as failed and hands back the first row.
const ContentKindInfo& Kind(ContentKind kind) {
    for (const ContentKindInfo& info : kContentKinds) {
        if (info.kind == kind) {
            return info;
        }
    }
    ADD_FAILURE() << "kind missing from the table";
    return kContentKinds[0];
}

TEST(ContentKindsTest, TableListsEachKindOnceInTheRowsGroupOrder) {
    // The version clean-up removes content files in this order.
    const ContentKind expected[] = {ContentKind::Picture, ContentKind::Video, ContentKind::Audio,
                                    ContentKind::AssetPackage, ContentKind::Link};
    // Stops the test on a mismatch, because the loop indexes both arrays with one counter.
    ASSERT_EQ(std::size(kContentKinds), std::size(expected));
    std::set<std::string_view> words;
    std::set<std::string_view> columns;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(kContentKinds[i].kind, expected[i]) << i;
        // `insert` reports false in `second` when the value is already in the set, so a word used
        // by two kinds fails here.
        EXPECT_TRUE(words.insert(kContentKinds[i].word).second) << kContentKinds[i].word;
        EXPECT_TRUE(columns.insert(kContentKinds[i].urlField).second) << kContentKinds[i].urlField;
    }
}

TEST(ContentKindsTest, WordsFindTheirKindExactly) {
    struct Case {
        std::string_view word;
        const char* column;  // nullptr: no kind
    };
    // The match is exact: "image" is found, "Image" fails on its case, and "picture" is the name
    // of the enumerator, not the word.
    const Case cases[] = {
        {"image", "ImageURL"}, {"video", "VideoURL"}, {"audio", "AudioURL"}, {"asset", "AssetBundleURL"},
        {"link", "Link"},      {"Image", nullptr},    {"picture", nullptr},  {"", nullptr},
    };
    for (const Case& c : cases) {
        const ContentKindInfo* found = FindContentKind(c.word);
        if (c.column == nullptr) {
            EXPECT_EQ(found, nullptr) << c.word;
        } else {
            ASSERT_NE(found, nullptr) << c.word;
            EXPECT_EQ(found->urlField, c.column);
        }
    }
}

// The clean-up removes a file by the same name its presenter stored it under.
TEST(ContentKindsTest, CacheNamesAreThoseOfTheStorageLayout) {
    struct Case {
        ContentKind kind;
        std::string_view url;
        std::string expected;
        bool inDataDirectory;
    };
    // A last path segment without an extension gets ".mp4", so "abc123" becomes "abc123.mp4",
    // while "clip.mp4" stays as it is. A URL that ends in a slash has no last segment, so the
    // expected name comes from the naming function itself. Packages and links get no name and do
    // not count as files in the data directory.
    const Case cases[] = {
        {ContentKind::Picture, "https://example.test/a/poster.jpg", "poster.jpg", true},
        {ContentKind::Video, "https://youtu.be/abc123", "abc123.mp4", true},
        {ContentKind::Video, "https://example.test/v/clip.mp4", "clip.mp4", true},
        {ContentKind::Video, "https://example.test/v/", VideoCacheName("https://example.test/v/"), true},
        {ContentKind::Audio, "https://example.test/s/song.mp3", "song.mp3", true},
        {ContentKind::Audio, "https://example.test/s/", AudioCacheName("https://example.test/s/"), true},
        {ContentKind::AssetPackage, "https://example.test/p/tree", "", false},
        {ContentKind::Link, "https://example.test/", "", false},
    };
    for (const Case& c : cases) {
        const CacheNameRule rule = Kind(c.kind).cacheName;
        EXPECT_EQ(ContentCacheName(rule, c.url), c.expected) << c.url;
        EXPECT_EQ(InDataDirectory(rule), c.inDataDirectory) << c.url;
    }
}

TEST(ContentKindsTest, EachKindReadsTheSameUrlFromTheRowAndFromContentMetadata) {
    // Each field holds a different text, so a table row that points at the wrong field cannot pass
    // by chance.
    MarkerRowContent row;
    row.ImageURL = "picture";
    row.VideoURL = "video";
    row.AudioURL = "audio";
    row.AssetBundleURL = "package";
    row.Link = "link";
    ContentMetadata metadata;
    metadata.image.url = "picture";
    metadata.video.url = "video";
    metadata.audio.url = "audio";
    metadata.asset.url = "package";
    metadata.link = "link";
    for (const ContentKindInfo& kind : kContentKinds) {
        // `rowUrl` is a pointer to a member: it selects the field of `row` that belongs to this
        // kind.
        EXPECT_EQ(ContentUrl(metadata, kind.kind), row.*(kind.rowUrl)) << kind.word;
    }
    // Only the link has no presenter of its own.
    for (const ContentKindInfo& kind : kContentKinds) {
        EXPECT_EQ(kind.presented, kind.kind != ContentKind::Link) << kind.word;
    }
}

}  // namespace
}  // namespace sheetlens
