/*
 * Turns a download kind into a string literal, which callers may keep for the whole run and must
 * not free.
 */
#include "platform/downloads.h"

namespace sheetlens {

const char* DownloadKindName(DownloadKind kind) {
    switch (kind) {
        case DownloadKind::Table:
            return "tables";
        case DownloadKind::Picture:
            return "pictures";
        case DownloadKind::Audio:
            return "audio";
        case DownloadKind::Video:
            return "video";
        case DownloadKind::Package:
            return "packages";
        case DownloadKind::Other:
            break;
    }
    // Also the answer for a value outside the enumerators.
    return "other downloads";
}

}  // namespace sheetlens
