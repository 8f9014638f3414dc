#pragma once

// Where the app keeps its files, how their names derive from URLs, and which names may become files. The
// presence of a file under its derived name is the whole cache state; the preference store holds the only
// version information.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace sheetlens {

struct Platform;

// The data directory by the platform's identity: the project's data folder in the development
// environment on Windows, the persistent data directory everywhere else (phones, the macOS development
// environment, and desktop builds such as this one).
std::string ChooseDataDirectory(const Platform& platform);

// The "/"-separated pieces of `url`, in order, empty pieces included.
std::vector<std::string> SplitAtSlashes(std::string_view url);

// The last "/"-separated piece of `url`, whole: a query text stays, a URL ending in "/" gives "".
std::string_view LastPiece(std::string_view url);

// How video links from the two recognised services are named and fetched. The hosts are settings.
struct VideoLinkRules {
    // A URL whose lower-cased text contains this is a video-hosting page link.
    std::string hostingMarker = "youtu";
    // Removed in this order, wherever they occur, by exact text replacement.
    std::string hostingPrefixes[4] = {
        "https://www.youtube.com/watch?v=",
        "https://youtu.be/",
        "http://www.youtube.com/watch?v=",
        "http://youtu.be/",
    };
    // A URL whose lower-cased text contains this is a shared-drive link.
    std::string driveHost = "drive.google.com";
    std::string driveOpenPrefix = "https://drive.google.com/open?id=";
    std::string driveDownloadPrefix = "http://drive.google.com/uc?id=";
};

enum class VideoLinkKind : std::uint8_t { Hosting, Drive, Plain };
VideoLinkKind ClassifyVideoLink(std::string_view url, const VideoLinkRules& rules = {});

// The cache name of a video by the video-link rule, before any check: id + ".mp4" for the two
// services, the last piece otherwise.
std::string RawVideoCacheName(std::string_view url, const VideoLinkRules& rules = {});
// The link a shared-drive video is downloaded from; other links unchanged.
std::string VideoDownloadUrl(std::string_view url, const VideoLinkRules& rules = {});

// Cache names that can become a file. A name that could not (see IsSafeFileName) is replaced by a
// stable one derived from the whole link, so the same link always maps to the same file and the
// version check finds it: a hex digest + ".mp4" for videos, + the last piece's extension for audio.
std::string VideoCacheName(std::string_view url, const VideoLinkRules& rules = {});
std::string AudioCacheName(std::string_view url);

// The cache name of a picture (marker, content or category picture): its last piece. Pictures have no
// fallback: when this is not a safe name the picture is shown but not stored.
inline std::string_view PictureCacheName(std::string_view url) {
    return LastPiece(url);
}

// data directory + "/" + name
std::string CachePath(std::string_view directory, std::string_view name);
// "file://" + path, with '%', '#', '?' and bytes outside printable ASCII percent-encoded
std::string FileUrl(std::string_view path);
// The local path of "file:///abs/path" or "file://localhost/abs/path", percent-decoded. Other hosts,
// relative forms and an encoded NUL are refused.
Result<std::string> FileUrlToPath(std::string_view url);

// A name taken from outside input (a URL piece, a sheet cell) may become a file name only if this
// holds: not empty, not "." or "..", and no "/", "\\" or NUL in it.
bool IsSafeFileName(std::string_view name);
// The local copies of the two tables are these names + ".csv" in the data directory.
inline constexpr std::string_view kMarkerCopyName = "markers";
inline constexpr std::string_view kCategoryCopyName = "categories";
// The file a sheet's raw body is written into: sheet + ".csv", or sheet + ".sheet.csv" when that would
// be a local copy's name (compared ignoring case).
std::string RawSheetFileName(std::string_view sheet);

// "version" + the row's position in the marker table
std::string RowVersionKey(int row);

// How a picture is written into the cache, decided by plain substring tests on its name in this order.
enum class PictureEncoding : std::uint8_t { Png, Jpeg, Unsupported };
PictureEncoding PictureEncodingFor(std::string_view name);
inline constexpr int kCacheJpegQuality = 75;

// Content links from a sheet are fetched over http and https only.
bool IsRemoteContentUrl(std::string_view url);

// The asset-package cache: a folder of the data directory holding one file per link and version, named
// by the link's digest so that no part of the link becomes a path.
inline constexpr std::string_view kAssetPackageFolder = "asset-packages";
std::string AssetPackageCacheName(std::string_view url, int version);
// Whether `name` is one that AssetPackageCacheName gives.
bool IsAssetPackageCacheName(std::string_view name);

// Recordings are named "Recording_" + local date and time (+ "_" + a number when taken) + ".mp4".
bool IsRecordingFileName(std::string_view name);

// 16 lower-case hex digits of a 64-bit FNV-1a digest.
std::string HexDigest(std::string_view text);

}  // namespace sheetlens
