#pragma once

// The kinds of content a marker row can carry, one entry each: the word that names the kind, the
// marker row's URL column that fills it and how its cached file is named. Lint, the preloading's
// version clean-up and dispatch's "nothing filled" test walk this table instead of naming each kind.
//
// Table order is the order of the row's content groups (picture, video, audio, asset package, link);
// the version clean-up removes files in that order. Dispatch starts presenters in an order of its own
// (video first), which it keeps explicitly.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "catalog/records.h"
#include "platform/storage_layout.h"

namespace sheetlens {

enum class ContentKind : std::uint8_t { Picture, Video, Audio, AssetPackage, Link };

// How the file a kind downloads is named in the cache. The presenter that stores it and the version
// clean-up that removes it must agree: each rule is one of storage_layout.h's naming functions, the
// one the kind's presenter calls.
enum class CacheNameRule : std::uint8_t {
    Picture,       // the link's last piece (no fallback: an unsafe name is shown but not stored)
    Video,         // the video-link rule, with a stable name for links that give no file name
    Audio,         // the last piece, with a stable name for links that give no file name
    AssetPackage,  // a file per link and version in the package folder; the version clean-up leaves it
    None,          // nothing is downloaded: the link is opened, not shown
};

struct ContentKindInfo {
    ContentKind kind;
    std::string_view word;      // its word in a row's ContentType; also its member in the JSON form
    std::string_view urlField;  // the marker row's column holding its URL (`Metadata` has it too)
    std::string MarkerRowContent::*rowUrl;
    CacheNameRule cacheName;
    bool presented;  // dispatch starts a presenter for it; the link only goes to the link button
};

inline constexpr ContentKindInfo kContentKinds[] = {
    {ContentKind::Picture, "image", "ImageURL", &MarkerRowContent::ImageURL, CacheNameRule::Picture, true},
    {ContentKind::Video, "video", "VideoURL", &MarkerRowContent::VideoURL, CacheNameRule::Video, true},
    {ContentKind::Audio, "audio", "AudioURL", &MarkerRowContent::AudioURL, CacheNameRule::Audio, true},
    {ContentKind::AssetPackage, "asset", "AssetBundleURL", &MarkerRowContent::AssetBundleURL,
     CacheNameRule::AssetPackage, true},
    {ContentKind::Link, "link", "Link", &MarkerRowContent::Link, CacheNameRule::None, false},
};

// The kind whose word is `word` (exactly, lower case), or none.
constexpr const ContentKindInfo* FindContentKind(std::string_view word) {
    for (const ContentKindInfo& kind : kContentKinds) {
        if (kind.word == word) {
            return &kind;
        }
    }
    return nullptr;
}

// Whether a kind's cached file lies in the data directory, where the version clean-up removes it.
constexpr bool InDataDirectory(CacheNameRule rule) {
    return rule == CacheNameRule::Picture || rule == CacheNameRule::Video || rule == CacheNameRule::Audio;
}

// The data-directory file name of `url` by `rule`; empty for the kinds that keep no file there.
std::string ContentCacheName(CacheNameRule rule, std::string_view url, const VideoLinkRules& rules = {});

namespace detail {

// Whether `urlField` is the record's name of the text field `rowUrl`, so a typo in the table cannot
// make lint name one column while the clean-up reads another.
constexpr bool NamesRowField(std::string_view urlField, std::string MarkerRowContent::*rowUrl) {
    bool found = false;
    ForEachFieldOf<MarkerRowContent>([&](const auto& field) {
        if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(field)>::Type, std::string>) {
            found = found || (field.name == urlField && field.member == rowUrl);
        }
    });
    return found;
}

constexpr bool KindsMatchRecord() {
    for (const ContentKindInfo& kind : kContentKinds) {
        if (!NamesRowField(kind.urlField, kind.rowUrl)) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

static_assert(detail::KindsMatchRecord(), "every content kind's urlField names its rowUrl field");

}  // namespace sheetlens
