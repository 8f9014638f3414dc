#pragma once

// The AR view's read-backs and the screen's (GlesRenderer's read-back half, gl_read_back.cpp): the
// requests of a frame, the copies in flight in pixel buffers with a fence each, the spare pixel memory,
// and for split frames the AR layers' framebuffers with the reader thread that copies them
// (GlLayerReader). Private to the GL target.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/portable/gl/gl_api.h"
#include "platform/portable/gl/gles_renderer.h"

namespace sheetlens {

inline constexpr GLenum kPackReverseRowOrder = 0x93A4;  // GL_PACK_REVERSE_ROW_ORDER_ANGLE
inline constexpr GLenum kPackInvert = 0x8758;           // GL_PACK_INVERT_MESA
// The AR layers of split frames: four to begin with, so that the reader has three frames to copy one while
// the next frames draw the others, and while the reader is behind (a busy machine starves it and the
// driver's threads it waits on) up to six: a frame takes a new layer rather than wait for the one it would
// draw into. Each is a frame's worth of memory (10 MB at 1080x2340), made only when needed.
inline constexpr std::size_t kArLayers = 4;
inline constexpr std::size_t kMaxArLayers = 6;
// Copies waiting for the GPU; beyond that a read-back fails rather than stall the frame or pile up. One
// more than the AR layers, whose copies a slow reader may all hold at once.
inline constexpr std::size_t kMaxReadbacksInFlight = kMaxArLayers + 1;
// Pixel memory kept for later read-backs (a frame's worth each): a steady recording needs one or two, and
// frames without read-backs for about a second let them go.
inline constexpr std::size_t kMaxSpareReadbackMemory = 2;
inline constexpr int kFramesToKeepSpareMemory = 60;

class GlLayerReader;

struct GlReadBack {
    using ReadbackHandler = Renderer::ReadbackHandler;

    GlReadBack();
    ~GlReadBack();
    GlReadBack(const GlReadBack&) = delete;
    GlReadBack& operator=(const GlReadBack&) = delete;

    struct Copy {
        ScreenSize size;
        unsigned buffer = 0;  // none: read into `image` at once, or failed with `error`
        GLsync fence = nullptr;
        bool fromArLayer = false;  // copied from this frame's AR layer by the reader
        std::uint64_t job = 0;     // the reader's copy still to be taken
        std::optional<Image> image;
        std::string error;
        std::vector<ReadbackHandler> handlers;
    };
    std::vector<std::pair<ScreenSize, ReadbackHandler>> requested;
    std::deque<Copy> inFlight;
    std::vector<unsigned> freeBuffers;
    unsigned framebuffer = 0;
    unsigned colour = 0;
    ScreenSize size;
    // Split frames: the AR view and the UI each in a framebuffer of their own (sharing the depth buffer), the
    // AR view in layers taken in turn. `arJobs` holds the last copy posted of each layer: a frame may draw
    // into a layer once the reader has done that copy.
    std::vector<unsigned> arFramebuffers;
    std::vector<unsigned> arColours;
    std::vector<std::uint64_t> arJobs;
    int arLayer = 0;  // the layer of the last split frame
    std::unique_ptr<GlLayerReader> reader;
    bool noReader = false;  // the surface offers no context for it: frames are not split
    std::uint64_t jobsPosted = 0;
    // Jobs posted before each of the last frames, the latest first: the oldest bounds the copies that must
    // be done before a frame draws into a layer they may read.
    std::array<std::uint64_t, kMaxArLayers - 1> jobsPostedBefore{};
    std::uint64_t readerWaits = 0;
    std::uint64_t layersAdded = 0;  // beyond the first ones, while the reader was behind
    unsigned uiFramebuffer = 0;
    unsigned uiColour = 0;
    ScreenSize splitSize;
    bool lastFrameSplit = false;
    int framesSinceSplit = 0;
    int maxSize = 0;
    GLenum reverseRows = 0;  // the pack parameter that returns rows top first, where the driver has one
    std::vector<std::vector<std::uint8_t>> spare;
    int framesWithoutRequests = 0;
    std::chrono::steady_clock::duration starting{};
    std::chrono::steady_clock::duration drawing{};
    std::chrono::steady_clock::duration flushing{};
    std::chrono::steady_clock::duration delivering{};
    std::chrono::steady_clock::duration read{};  // by readers let go

    // Spare memory with room for `bytes`, or none.
    std::vector<std::uint8_t> Spare(std::size_t bytes) {
        std::vector<std::uint8_t> memory;
        const auto fits = std::find_if(spare.begin(), spare.end(), [bytes](const auto& candidate) {
            return candidate.capacity() >= bytes;
        });
        if (fits != spare.end()) {
            memory = std::move(*fits);
            spare.erase(fits);
        }
        return memory;
    }

    // `bytes` of memory for pixels, from the spare memory where some is large enough.
    std::vector<std::uint8_t> Memory(std::size_t bytes) {
        std::vector<std::uint8_t> memory = Spare(bytes);
        memory.resize(bytes);
        return memory;
    }
};

}  // namespace sheetlens
