/*
 * Formats the code through av_strerror, which writes a generic message for unknown codes too.
 */
#include "platform/desktop/ffmpeg/av_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace sheetlens {

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace sheetlens
