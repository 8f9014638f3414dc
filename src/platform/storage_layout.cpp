/*
 * Turns links, sheet names and paths into the names and locations under which the app stores
 * things, and recognises such names again. A video link is first classified, then reduced to a raw
 * name, and a digest of the whole link takes over when that name could not be a file. The
 * functions keep no state between calls, so equal input and rules give equal names, which is what
 * lets a cached file be found again. FileUrl and FileUrlToPath convert between local paths and
 * file URLs.
 */
#include "platform/storage_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace sheetlens {

namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. An empty `from` matches at every position and would keep the loop running
// forever, hence the early return.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return;
    }
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string ChooseDataDirectory(const Platform& platform) {
    // A platform without a device service counts as a Linux player and so gets the persistent
    // directory; `files` has no such fallback and must be set.
    const RuntimePlatform identity =
        platform.device != nullptr ? platform.device->CurrentPlatform() : RuntimePlatform::LinuxPlayer;
    if (identity == RuntimePlatform::WindowsEditor) {
        return platform.files->ProjectDataPath();
    }
    return platform.files->PersistentDataPath();
}

std::vector<std::string> SplitAtSlashes(std::string_view url) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    for (std::size_t slash = url.find('/'); slash != std::string_view::npos; slash = url.find('/', begin)) {
        pieces.emplace_back(url.substr(begin, slash - begin));
        begin = slash + 1;
    }
    // The rest after the last slash is added even when empty: "a//b/" gives "a", "", "b", "", and
    // an empty text gives one empty piece.
    pieces.emplace_back(url.substr(begin));
    return pieces;
}

std::string_view LastPiece(std::string_view url) {
    const auto slash = url.rfind('/');
    return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

VideoLinkKind ClassifyVideoLink(std::string_view url, const VideoLinkRules& rules) {
    const std::string lower = AsciiLower(url);
    // The hosting marker is compared as given, so it must be lower-case to match; the drive host
    // is lowered here. Hosting is tested first and wins when a link contains both.
    if (lower.find(rules.hostingMarker) != std::string::npos) {
        return VideoLinkKind::Hosting;
    }
    if (lower.find(AsciiLower(rules.driveHost)) != std::string::npos) {
        return VideoLinkKind::Drive;
    }
    return VideoLinkKind::Plain;
}

std::string RawVideoCacheName(std::string_view url, const VideoLinkRules& rules) {
    std::string name(url);
    switch (ClassifyVideoLink(url, rules)) {
        case VideoLinkKind::Hosting:
            for (const std::string& prefix : rules.hostingPrefixes) {
                ReplaceAll(name, prefix, "");
            }
            return name + ".mp4";
        case VideoLinkKind::Drive:
            ReplaceAll(name, rules.driveOpenPrefix, "");
            return name + ".mp4";
        case VideoLinkKind::Plain:
            break;
    }
    return std::string(LastPiece(url));
}

std::string VideoDownloadUrl(std::string_view url, const VideoLinkRules& rules) {
    std::string link(url);
    if (ClassifyVideoLink(url, rules) == VideoLinkKind::Drive) {
        // A drive link without the open prefix comes through unchanged.
        ReplaceAll(link, rules.driveOpenPrefix, rules.driveDownloadPrefix);
    }
    return link;
}

std::string VideoCacheName(std::string_view url, const VideoLinkRules& rules) {
    std::string name = RawVideoCacheName(url, rules);
    if (IsSafeFileName(name)) {
        return name;
    }
    return HexDigest(url) + ".mp4";
}

std::string AudioCacheName(std::string_view url) {
    const std::string_view piece = LastPiece(url);
    if (IsSafeFileName(piece)) {
        return std::string(piece);
    }
    // A piece such as "a\b.mp3" is refused for its backslash, but its ".mp3" can still follow the
    // digest.
    const auto dot = piece.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : piece.substr(dot);
    std::string name = HexDigest(url);
    // "." and ".." have nothing after their last dot worth keeping; a "\\" or NUL in it is not kept either.
    if (extension.size() > 1 && IsSafeFileName(name + std::string(extension))) {
        name += extension;
    }
    return name;
}

std::string CachePath(std::string_view directory, std::string_view name) {
    return fmt::format("{}/{}", directory, name);
}

std::string FileUrl(std::string_view path) {
    // The file:// reader percent-decodes its path: a literal '%' must not read as an escape, and '#'
    // and '?' would end the path there.
    std::string url = "file://";
    url.reserve(url.size() + path.size());
    for (const char c : path) {
        // Where char is signed, bytes above 0x7F are negative; the cast gives their real value, so
        // the UTF-8 bytes C3 A9 become "%C3%A9". A space is 0x20 and stays as it is.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '%' || c == '#' || c == '?' || byte < 0x20 || byte > 0x7e) {
            url += fmt::format("%{:02X}", byte);
        } else {
            url.push_back(c);
        }
    }
    return url;
}

std::string RowVersionKey(int row) {
    return fmt::format("version{}", row);
}

PictureEncoding PictureEncodingFor(std::string_view name) {
    // The test matches anywhere in the name, so "a.jpg?x=1" is Jpeg and "a.jpg.png" is Png. Mixed
    // case such as ".Png" matches nothing.
    const auto has = [name](std::string_view part) { return name.find(part) != std::string_view::npos; };
    if (has(".png") || has(".PNG")) {
        return PictureEncoding::Png;
    }
    if (has(".jpg") || has(".JPG")) {
        return PictureEncoding::Jpeg;
    }
    return PictureEncoding::Unsupported;
}

bool IsRemoteContentUrl(std::string_view url) {
    return StartsWithAsciiNoCase(url, "http://") || StartsWithAsciiNoCase(url, "https://");
}

std::string HexDigest(std::string_view text) {
    // Zero padding keeps the width at 16, which IsAssetPackageCacheName relies on to find the
    // dash.
    return fmt::format("{:016x}", Fnv1a(text));
}

namespace {

constexpr std::string_view kScheme = "file://";
constexpr std::string_view kLocalhost = "localhost";

}  // namespace

Result<std::string> FileUrlToPath(std::string_view url) {
    if (!StartsWithAsciiNoCase(url, kScheme)) {
        return Error{fmt::format("not a file URL: {}", url)};
    }
    std::string_view rest = url.substr(kScheme.size());
    // The slash must follow directly, so "localhostile/x" is not stripped and is refused below.
    if (StartsWithAsciiNoCase(rest, kLocalhost) && rest.substr(kLocalhost.size()).starts_with('/')) {
        rest.remove_prefix(kLocalhost.size());
    }
    if (!rest.starts_with('/')) {
        return Error{
            fmt::format("unsupported file URL (only file:///path and file://localhost/path): {}", url)};
    }

    // A NUL ends the path for the system: "/etc/passwd\0.png" would open /etc/passwd.
    if (rest.find('\0') != std::string_view::npos) {
        return Error{"file URL with a NUL"};
    }
    // Decoded once and only after the form is checked, so an encoded slash cannot stand in for the
    // leading one, and "%2525" yields "%25".
    std::string path = PercentDecoded(rest);
    // Raw NULs were refused above, so any NUL here was encoded.
    if (path.find('\0') != std::string::npos) {
        return Error{fmt::format("file URL with an encoded NUL: {}", url)};
    }
    return path;
}

bool IsSafeFileName(std::string_view name) {
    // The explicit length 3 keeps the NUL in the set; without it the literal would end before it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string AssetPackageCacheName(std::string_view url, int version) {
    return HexDigest(url) + "-" + std::to_string(version) + ".zip";
}

bool IsAssetPackageCacheName(std::string_view name) {
    constexpr std::size_t kDigest = 16;
    constexpr std::string_view kZip = ".zip";
    // The shortest name has 16 + 2 + 4 = 22 characters: digest, dash, one digit and ".zip".
    // Checking the size first also keeps the index and the lengths below in range.
    if (name.size() < kDigest + 2 + kZip.size() || !name.ends_with(kZip) || name[kDigest] != '-') {
        return false;
    }
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const std::string_view digest = name.substr(0, kDigest);
    const std::string_view version = name.substr(kDigest + 1, name.size() - kDigest - 1 - kZip.size());
    return std::all_of(digest.begin(), digest.end(), isHex) &&
           std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsRecordingFileName(std::string_view name) {
    constexpr std::string_view kPrefix = "Recording_";
    constexpr std::string_view kMp4 = ".mp4";
    // Equality is refused too, since all_of accepts an empty stamp. Only the stamp's characters
    // are checked, not whether they form a date.
    if (name.size() <= kPrefix.size() + kMp4.size() || !name.starts_with(kPrefix) || !name.ends_with(kMp4)) {
        return false;
    }
    const std::string_view stamp = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kMp4.size());
    return std::all_of(stamp.begin(), stamp.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '_'; });
}

std::string RawSheetFileName(std::string_view sheet) {
    // Compared ignoring case, as some file systems do: a sheet named like a local copy would otherwise
    // have its raw body land on the copy before the reader has judged it.
    const std::string lower = AsciiLower(sheet);
    // The two constants must stay lower-case to match here. The result keeps the sheet's own
    // spelling: "Markers" gives "Markers.sheet.csv".
    if (lower == kMarkerCopyName || lower == kCategoryCopyName) {
        return fmt::format("{}.sheet.csv", sheet);
    }
    return fmt::format("{}.csv", sheet);
}

}  // namespace sheetlens
