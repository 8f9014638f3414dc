/*
 * Opens media through OpenMediaInput in two ways, by path and through an in-memory reader, and
 * checks the format handle, the error code and the outOfMemory flag that come back. A table of
 * cases drives the tests by path, pairing allowed protocols and formats with the demuxer or error
 * to expect. The reader tests wrap a byte vector in an FFmpeg I/O context, which has to outlive
 * the input opened from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/desktop/ffmpeg/av_error.h"
#include "platform/desktop/ffmpeg/av_handles.h"
#include "platform/desktop/ffmpeg/media_input.h"

namespace sheetlens {
namespace {

// The two paths below are built from this one, so it has to come first: globals in one file are
// initialised in the order they are written.
const std::string kFixtures = SHEETLENS_FIXTURES;
const std::string kTone = kFixtures + "/tone_440hz_1s.mp3";
const std::string kVideo = kFixtures + "/video/counted_30fps.mp4";

TEST(AvErrorText, SaysFfmpegsWordsForTheCode) {
    EXPECT_EQ(AvErrorText(AVERROR_EOF), "End of file");
    EXPECT_EQ(AvErrorText(AVERROR(ENOENT)), "No such file or directory");
    EXPECT_EQ(AvErrorText(AVERROR_INVALIDDATA), "Invalid data found when processing input");
}

struct FileCase {
    const char* name;
    std::string path;
    const char* protocols;
    // Null leaves the choice of demuxer open, as the VideoWithAnyFormat case shows.
    const char* formats;
    // The demuxer expected to open it; null when opening must fail.
    const char* demuxer;
    int error;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenMediaInputFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(OpenMediaInputFile, OpensOnlyWhatTheOptionsAllow) {
    const FileCase& c = GetParam();
    MediaInputOptions options;
    options.path = c.path;
    options.protocols = c.protocols;
    options.formats = c.formats;
    MediaInput input = OpenMediaInput(options);
    EXPECT_FALSE(input.outOfMemory);
    if (c.demuxer == nullptr) {
        EXPECT_EQ(input.format, nullptr);
        EXPECT_EQ(input.error, c.error) << AvErrorText(input.error);
        return;
    }
    ASSERT_NE(input.format, nullptr) << AvErrorText(input.error);
    EXPECT_EQ(input.error, 0);
    // A substring match, because FFmpeg's demuxer for MP4 carries a comma-separated list of names,
    // with mp4 as one of them.
    EXPECT_NE(std::string(input.format->iformat->name).find(c.demuxer), std::string::npos)
        << input.format->iformat->name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenMediaInputFile,
    ::testing::Values(
        FileCase{"AudioAmongAudioFormats", kTone, kFileProtocolOnly, kAllowedAudioFormats, "mp3", 0},
        FileCase{"AudioAmongVideoFormats", kTone, kFileProtocolOnly, kAllowedVideoFormats, nullptr,
                 AVERROR(EINVAL)},
        FileCase{"VideoAmongVideoFormats", kVideo, kFileProtocolOnly, kAllowedVideoFormats, "mp4", 0},
        FileCase{"VideoWithAnyFormat", kVideo, kFileProtocolOnly, nullptr, "mp4", 0},
        FileCase{"FileWhereItsProtocolIsNotAllowed", kVideo, "http", nullptr, nullptr, AVERROR(EINVAL)},
        FileCase{"MissingFile", kFixtures + "/missing.mp4", kFileProtocolOnly, nullptr, nullptr,
                 AVERROR(ENOENT)}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes of a file, read through a custom reader as downloaded clips are.
struct MemoryBytes {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;

    static int Read(void* opaque, std::uint8_t* buffer, int size) {
        auto& self = *static_cast<MemoryBytes*>(opaque);
        // position never passes bytes.size(), so the subtraction cannot wrap. With 10000 bytes and
        // requests of 4096, the calls give 4096, 4096, 1808 and then the end-of-file code.
        const std::size_t count = std::min(static_cast<std::size_t>(size), self.bytes.size() - self.position);
        if (count == 0) {
            return AVERROR_EOF;
        }
        std::memcpy(buffer, self.bytes.data() + self.position, count);
        self.position += count;
        return static_cast<int>(count);
    }
};

// memory and io belong to the caller because the context keeps a pointer to memory and the opened
// input keeps one to the context. Both have to live longer than the returned MediaInput.
MediaInput OpenFromMemory(MemoryBytes& memory, AvIoContextPtr& io, const char* formats) {
    constexpr int kBufferSize = 4096;
    // The buffer comes from av_malloc since FFmpeg may free or replace it. Write flag 0 and no
    // seek callback make this a read-only stream that cannot seek.
    io.reset(avio_alloc_context(static_cast<std::uint8_t*>(av_malloc(kBufferSize)), kBufferSize, 0, &memory,
                                &MemoryBytes::Read, nullptr, nullptr));
    MediaInputOptions options;
    options.path = "ignored: the reader is read";
    options.reader = io.get();
    options.formats = formats;
    return OpenMediaInput(options);
}

TEST(OpenMediaInputReader, ReadsTheBytesOfAnAllowedFormatAndRefusesOthers) {
    std::ifstream file(kTone, std::ios::binary);
    const std::vector<std::uint8_t> tone(std::istreambuf_iterator<char>(file), {});
    ASSERT_FALSE(tone.empty());

    // Locals are destroyed in reverse order, so the input goes before its context and the context
    // before the bytes.
    MemoryBytes allowed{tone};
    AvIoContextPtr allowedIo;
    MediaInput opened = OpenFromMemory(allowed, allowedIo, kAllowedAudioFormats);
    ASSERT_NE(opened.format, nullptr) << AvErrorText(opened.error);
    EXPECT_STREQ(opened.format->iformat->name, "mp3");
    EXPECT_EQ(opened.format->pb, allowedIo.get());

    MemoryBytes refused{tone};
    AvIoContextPtr refusedIo;
    MediaInput failed = OpenFromMemory(refused, refusedIo, kAllowedVideoFormats);
    EXPECT_EQ(failed.format, nullptr);
    EXPECT_FALSE(failed.outOfMemory);
    EXPECT_EQ(failed.error, AVERROR(EINVAL)) << AvErrorText(failed.error);
}

}  // namespace
}  // namespace sheetlens
