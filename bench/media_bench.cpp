// The media backends: the video player's cost on the main loop at 1280x720, its decoding throughput
// against FFmpeg's own decoding of the same file, and loading a 10,000-triangle model package from the
// cache folder. Goals: at most 1 ms of main loop per app frame (decoding is on the worker), at most
// 20 ms for the package. The 720p clip is made at start with the ffmpeg program into a temp folder.
//
//   ./build/release/bench/sheetlens_media_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/desktop/video/ffmpeg_video_player.h"
#include "platform/portable/asset_packages/zip_asset_package_cache.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "platform/sim/sim_download_service.h"
#include "platform/storage_layout.h"
#include "support/asset_package_builder.h"

namespace sheetlens {
namespace {

constexpr double kAppFrame = 1.0 / 60.0;

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        auto path =
            std::filesystem::temp_directory_path() / ("sheetlens-media-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// 10 s of 1280x720 at 30 fps, H.264 as phones record it.
const std::string& Clip720() {
    static const std::string path = [] {
        const std::string file = (Folder() / "clip720.mp4").string();
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 "
            "-c:v libx264 -preset veryfast -pix_fmt yuv420p " +
            file;
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not make %s with the ffmpeg program\n", file.c_str());
            std::exit(1);
        }
        return file;
    }();
    return path;
}

// What the main loop pays per app frame while a 720p video plays in real time: the player's Update and
// taking the due frame into the texture. Frames are paced at 60 per second of wall time, as in the app;
// only the main loop's own work is timed.
void BM_VideoPlayerMainLoopPerAppFrame720p(benchmark::State& state) {
    FfmpegVideoPlayer player(VideoPlayerSettings{}, nullptr);
    player.Load(FileUrl(Clip720()));
    player.Play();
    Image texture;
    std::uint64_t shown = 0;
    const auto start = std::chrono::steady_clock::now();
    double now = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        player.Update(now);
        if (player.SwapFrame(texture)) {
            ++shown;
        }
        const auto ended = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(ended - began).count());
        now += kAppFrame;
        std::this_thread::sleep_until(start + std::chrono::duration<double>(now));
    }
    state.counters["shown_fps"] = benchmark::Counter(static_cast<double>(shown) / now);
    state.counters["skipped"] = static_cast<double>(player.SkippedFrames());
}
BENCHMARK(BM_VideoPlayerMainLoopPerAppFrame720p)
    ->UseManualTime()
    ->Iterations(540)
    ->Unit(benchmark::kMicrosecond);

// The player decoding as fast as it can: each Update asks for the next frame and waits for it.
void BM_VideoPlayerDecodeThroughput720p(benchmark::State& state) {
    VideoPlayerSettings settings;
    settings.loop = false;
    settings.pacing = VideoPlayerSettings::Pacing::Lockstep;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        FfmpegVideoPlayer player(settings, nullptr);
        player.Load(FileUrl(Clip720()));
        player.Play();
        Image texture;
        for (double now = 0; !player.Ended(); now += 1.0 / 30.0) {
            player.Update(now);
            frames += player.SwapFrame(texture) ? 1 : 0;
        }
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VideoPlayerDecodeThroughput720p)->Unit(benchmark::kMillisecond)->UseRealTime();

// FFmpeg alone on the same file with the same decoder threads, to YUV, and (arg 1) on to RGBA as the
// player converts.
void BM_FfmpegOwnDecode720p(benchmark::State& state) {
    const bool toRgba = state.range(0) != 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, Clip720().c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0) {
            state.SkipWithError("cannot open the clip");
            return;
        }
        const AVCodec* decoder = nullptr;
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        AVCodecContext* codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
        codec->thread_count = 2;
        avcodec_open2(codec, decoder, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* scaler = nullptr;
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(codec->width) * codec->height * 4);
        auto drain = [&] {
            while (avcodec_receive_frame(codec, frame) == 0) {
                if (toRgba) {
                    scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                                  static_cast<AVPixelFormat>(frame->format), frame->width,
                                                  frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                                  nullptr, nullptr);
                    std::uint8_t* target[4] = {rgba.data(), nullptr, nullptr, nullptr};
                    const int stride[4] = {frame->width * 4, 0, 0, 0};
                    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, target, stride);
                }
                ++frames;
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream) {
                avcodec_send_packet(codec, packet);
                drain();
            }
            av_packet_unref(packet);
        }
        avcodec_send_packet(codec, nullptr);
        drain();
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegOwnDecode720p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A marker's model from the cache folder, as the presenter takes it: load the package, then its asset.
void BM_LoadTenThousandTrianglePackageFromCache(benchmark::State& state) {
    const PngJpegPictureCodec codec;
    Image paint{256, 256, PixelFormat::Rgba8, {}};
    paint.pixels.resize(256U * 256U * 4U);
    for (std::size_t i = 0; i < paint.pixels.size(); ++i) {
        paint.pixels[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 10));
    }
    const testing::GridModel model{10000, "Model", codec.EncodePng(paint).value()};
    const testing::Bytes archive = testing::ZipArchive({{"Model.glb", testing::GridGlb(model)}});
    SimDownloadService downloads;
    const std::string folder = (Folder() / "asset-packages").string();
    ZipAssetPackageCache cache(folder, downloads, codec);
    const std::string url = "https://example.com/packages/Model";
    std::filesystem::create_directories(folder);
    std::ofstream(cache.PathFor(url, 1), std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));

    std::size_t triangles = 0;
    for (auto _ : state) {
        auto load = cache.LoadFromCacheOrDownload(url, 1);
        cache.Pump();
        auto asset = load->Package()->LoadAsset("Model");
        if (!asset || !*asset) {
            state.SkipWithError("the package did not load");
            return;
        }
        triangles = (*asset)->Model()->meshes[0].primitives[0].indices.size() / 3;
        load->Package()->Unload();
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["package_bytes"] = static_cast<double>(archive.size());
}
BENCHMARK(BM_LoadTenThousandTrianglePackageFromCache)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sheetlens

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    sheetlens::Clip720();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(sheetlens::Folder(), ignored);
    return 0;
}
