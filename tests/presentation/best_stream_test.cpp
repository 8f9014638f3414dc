/*
 * Runs PickBestStream over a table of stream lists and limits and compares the url of the stream
 * it returns. Each case travels as a PickCase through the parameterised test, where an empty
 * expected url means that no stream may be picked. Together the cases fix the order of the rules:
 * drop streams without known audio or above a limit, then prefer resolution, then audio bitrate,
 * then the later position.
 */
#include "presentation/best_stream.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sheetlens {
namespace {

VideoStream Stream(int resolution, int audioBitrate, std::string url) {
    // The third field is true for all streams built here, so the cases vary only resolution, audio
    // bitrate and url.
    return VideoStream{resolution, audioBitrate, true, std::move(url)};
}

struct PickCase {
    const char* name;
    std::vector<VideoStream> streams;
    int maxResolution;
    int maxAudioBitrate;
    std::string picked;  // url of the expected stream; empty: none
};
// GoogleTest finds this by argument lookup and prints the case name in failure messages in place
// of the raw bytes of the struct.
void PrintTo(const PickCase& c, std::ostream* os) {
    *os << c.name;
}

class PickBestStreamTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickBestStreamTest, PicksByResolutionThenAudioThenPosition) {
    const PickCase& c = GetParam();
    const std::optional<VideoStream> picked = PickBestStream(c.streams, c.maxResolution, c.maxAudioBitrate);
    if (c.picked.empty()) {
        // The streamed text is evaluated only when the expectation fails, which is when picked
        // holds a value, so the dereference is valid there.
        EXPECT_FALSE(picked.has_value()) << picked->url;
    } else {
        // ASSERT leaves the test here when nothing was picked; the next line would otherwise
        // dereference an empty optional.
        ASSERT_TRUE(picked.has_value());
        EXPECT_EQ(picked->url, c.picked);
    }
}

// An audio bitrate of -1 rules a stream out, while 0 counts as known; a resolution of -1 still
// qualifies but loses to 144. Limits are inclusive: with a maximum of 720, the 720 stream fits and
// 721 does not. The case names become test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickBestStreamTest,
    ::testing::Values(
        PickCase{"EmptyList", {}, kNoStreamLimit, kNoStreamLimit, ""},
        PickCase{"OnlyStreamsWithoutKnownAudio",
                 {Stream(1080, -1, "mute1080"), Stream(720, -1, "mute720")},
                 kNoStreamLimit,
                 kNoStreamLimit,
                 ""},
        PickCase{"HighestResolutionWhereverItStands",
                 {Stream(360, 128, "a"), Stream(1080, 48, "b"), Stream(720, 160, "c")},
                 kNoStreamLimit,
                 kNoStreamLimit,
                 "b"},
        PickCase{"SilentHighResolutionIsPassedOver",
                 {Stream(2160, -1, "mute"), Stream(480, 96, "sound")},
                 kNoStreamLimit,
                 kNoStreamLimit,
                 "sound"},
        PickCase{"EqualResolutionGoesToHigherAudio",
                 {Stream(720, 160, "rich"), Stream(720, 96, "thin")},
                 kNoStreamLimit,
                 kNoStreamLimit,
                 "rich"},
        PickCase{"FullTieGoesToTheLaterStream",
                 {Stream(720, 128, "first"), Stream(720, 128, "second"), Stream(360, 128, "low")},
                 kNoStreamLimit,
                 kNoStreamLimit,
                 "second"},
        PickCase{"ResolutionAboveTheMaximumIsSkipped",
                 {Stream(1080, 128, "big"), Stream(720, 128, "fits"), Stream(721, 128, "over")},
                 720,
                 kNoStreamLimit,
                 "fits"},
        PickCase{"AudioAboveTheMaximumIsSkipped",
                 {Stream(1080, 256, "loud"), Stream(480, 128, "fits")},
                 kNoStreamLimit,
                 128,
                 "fits"},
        PickCase{"ZeroBitrateIsKnownAudio", {Stream(240, 0, "zero")}, kNoStreamLimit, kNoStreamLimit, "zero"},
        PickCase{"UnknownResolutionStillQualifies",
                 {Stream(-1, 64, "unknown")},
                 kNoStreamLimit,
                 kNoStreamLimit,
                 "unknown"},
        PickCase{"KnownResolutionBeatsUnknown",
                 {Stream(144, 32, "small"), Stream(-1, 320, "unknown")},
                 kNoStreamLimit,
                 kNoStreamLimit,
                 "small"}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sheetlens
