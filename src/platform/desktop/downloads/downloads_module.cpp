/*
 * Copies the settings into a new service on the heap, so the caller's struct need not outlive the
 * call.
 */
#include "platform/desktop/downloads/downloads_module.h"

extern "C" __attribute__((visibility("default"))) sheetlens::DownloadService* sheetlens_create_downloads(
    const sheetlens::CurlDownloadSettings* settings) {
    return new sheetlens::CurlDownloadService(settings != nullptr ? *settings
                                                                  : sheetlens::CurlDownloadSettings{});
}
