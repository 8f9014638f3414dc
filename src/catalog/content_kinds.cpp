/*
 * Picks the cache file name for a link by its naming rule, and gives an empty name for the rules
 * that keep no file in the data directory.
 */
#include "catalog/content_kinds.h"

namespace sheetlens {

std::string ContentCacheName(CacheNameRule rule, std::string_view url, const VideoLinkRules& rules) {
    switch (rule) {
        case CacheNameRule::Picture:
            return std::string(PictureCacheName(url));
        case CacheNameRule::Video:
            return VideoCacheName(url, rules);
        case CacheNameRule::Audio:
            return AudioCacheName(url);
        case CacheNameRule::AssetPackage:
        case CacheNameRule::None:
            break;
    }
    return {};
}

}  // namespace sheetlens
