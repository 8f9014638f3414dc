// Audio decoding from memory: no input may crash the decoder.

#include "fuzz_check.h"
#include "platform/desktop/audio/ffmpeg_audio.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    (void)sheetlens::DecodePcmAudio(sheetlens::fuzz::AsBytes(data, size));
    return 0;
}
