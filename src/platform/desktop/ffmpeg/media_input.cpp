/*
 * Opens a media container with FFmpeg, from a file or from a caller's reader, under the whitelists
 * given, and reports failure as values in the result.
 */
#include "platform/desktop/ffmpeg/media_input.h"

namespace sheetlens {

MediaInput OpenMediaInput(const MediaInputOptions& options) {
    MediaInput input;
    AVFormatContext* rawFormat = nullptr;
    if (options.reader != nullptr) {
        rawFormat = avformat_alloc_context();
        if (rawFormat == nullptr) {
            input.outOfMemory = true;
            return input;
        }
        rawFormat->pb = options.reader;
        // This flag marks `pb` as the caller's, so neither a failed open nor a later close of the
        // context closes the reader.
        rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    AVDictionary* dictionary = nullptr;
    if (options.protocols != nullptr) {
        av_dict_set(&dictionary, "protocol_whitelist", options.protocols, 0);
    }
    if (options.formats != nullptr) {
        av_dict_set(&dictionary, "format_whitelist", options.formats, 0);
    }
    const std::string url = options.reader != nullptr ? std::string() : "file:" + options.path;
    // avformat_open_input frees the context itself when it fails.
    input.error = avformat_open_input(&rawFormat, options.reader != nullptr ? nullptr : url.c_str(), nullptr,
                                      &dictionary);
    // FFmpeg leaves the options it did not consume in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&dictionary);
    if (input.error < 0) {
        return input;
    }
    input.error = 0;
    input.format.reset(rawFormat);
    return input;
}

}  // namespace sheetlens
