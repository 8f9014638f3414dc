#pragma once

#include "platform/desktop/downloads/curl_download_service.h"

// The download service as a module ("libsheetlens_downloads.so"), for commands that may fetch nothing
// and should start without libcurl and its TLS, LDAP and Kerberos libraries.

namespace sheetlens {

inline constexpr const char* kDownloadsModule = "downloads";
inline constexpr const char* kDownloadsModuleEntry = "sheetlens_create_downloads";

}  // namespace sheetlens

// A new CurlDownloadService with `settings` (the defaults when null), owned by the caller.
extern "C" sheetlens::DownloadService* sheetlens_create_downloads(
    const sheetlens::CurlDownloadSettings* settings);
