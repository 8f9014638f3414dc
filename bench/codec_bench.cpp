// Picture codec costs on a 1024x1024 picture: DXT1 compression of every cached picture that is read, and
// the PNG and JPEG encodes of every picture that is stored. OMP_NUM_THREADS=1 gives the one-core figure.

#include <cstdint>

#include <benchmark/benchmark.h>

#include "platform/portable/codecs/png_jpeg_picture_codec.h"

namespace sheetlens {
namespace {

constexpr int kSize = 1024;

// Smooth gradients with some texture, closer to a photo than noise or a flat fill.
Image TestPicture() {
    Image image{kSize, kSize, PixelFormat::Rgba8, {}};
    image.pixels.reserve(static_cast<std::size_t>(kSize) * kSize * 4);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            image.pixels.push_back(static_cast<std::uint8_t>(x / 4));
            image.pixels.push_back(static_cast<std::uint8_t>(y / 4));
            image.pixels.push_back(static_cast<std::uint8_t>((x ^ y) & 0xFF));
            image.pixels.push_back(255);
        }
    }
    return image;
}

void BM_CompressDxt1(benchmark::State& state) {
    PngJpegPictureCodec codec;
    Image picture = TestPicture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec.CompressDxt1(picture));
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_CompressDxt1)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state) {
    PngJpegPictureCodec codec;
    Image picture = TestPicture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec.EncodePng(picture));
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg(benchmark::State& state) {
    PngJpegPictureCodec codec;
    Image picture = TestPicture();
    const int quality = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec.EncodeJpeg(picture, quality));
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_EncodeJpeg)->Arg(75)->Arg(95)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sheetlens

BENCHMARK_MAIN();
