#include "presentation/best_stream.h"

namespace sheetlens {

std::optional<VideoStream> PickBestStream(std::span<const VideoStream> streams, int maxResolution,
                                          int maxAudioBitrate) {
    const VideoStream* best = nullptr;
    for (const VideoStream& stream : streams) {
        // Streams without known sound are never picked: the video must play with its audio.
        if (stream.resolution > maxResolution || stream.audioBitrate < 0 ||
            stream.audioBitrate > maxAudioBitrate) {
            continue;
        }
        // Not-worse replaces, so the later of two equal streams wins.
        if (best == nullptr || stream.resolution > best->resolution ||
            (stream.resolution == best->resolution && stream.audioBitrate >= best->audioBitrate)) {
            best = &stream;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return *best;
}

}  // namespace sheetlens
