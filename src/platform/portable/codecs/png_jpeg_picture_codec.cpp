#include "platform/portable/codecs/png_jpeg_picture_codec.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#if SHEETLENS_HAVE_SQUISH
#include <squish.h>
#endif

// Sections: limits and checks; PNG (memory input and output, the read and write steps); JPEG (the read
// and write steps, CMYK); DXT1 on the calling thread; the codec's operations.
//
// libpng and libjpeg report errors by longjmp. Every setjmp below sits in a small function whose own
// locals are all trivial, so a jump never skips a destructor; C++ objects live in the callers.

namespace sheetlens {
namespace {

// Keeps pixel and block counts well inside int, which libsquish counts in.
constexpr int kMaxDimension = 1 << 15;
// Four bytes a pixel: at most 4 GiB for one picture, whatever its header claims.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> kJpegSignature = {0xFF, 0xD8, 0xFF};

constexpr const char* kDamaged = "cannot decode picture: damaged or unsupported";

template <std::size_t N>
bool StartsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& prefix) {
    return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// `maxPixels` is the codec's own limit; the decoders check it against the header they read, so a
// picture whose header only the decoder can make out is held to it too.
bool SizeFits(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels) {
    return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension &&
           width * height <= std::min(kMaxPixels, maxPixels);
}

Status CheckRgba(const Image& image) {
    if (image.format != PixelFormat::Rgba8) {
        return Error{"picture is not RGBA8"};
    }
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxDimension ||
        image.height > kMaxDimension) {
        return Error{fmt::format("picture size {}x{} is out of range", image.width, image.height)};
    }
    auto expected = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
    if (image.pixels.size() != expected) {
        return Error{fmt::format("picture {}x{} holds {} bytes instead of {}", image.width, image.height,
                                 image.pixels.size(), expected)};
    }
    return Status::Ok();
}

// ---- PNG ----

struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

void ReadPngBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->size - source->offset) {
        png_error(png, "truncated");
    }
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

struct PngSink {
    std::vector<std::uint8_t>* out;
};

void WritePngBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (...) {
        grown = false;
    }
    if (!grown) {
        png_error(png, "out of memory");
    }
}

void FlushPng(png_structp) {}

[[noreturn]] void FailPng(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void IgnorePngWarning(png_structp, png_const_charp) {}

// Owns a libpng read or write pair.
class PngHandle {
  public:
    enum class Mode { Read, Write };
    explicit PngHandle(Mode mode) : m_mode(mode) {
        m_png = mode == Mode::Read
                    ? png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, FailPng, IgnorePngWarning)
                    : png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, FailPng, IgnorePngWarning);
        if (m_png != nullptr) {
            m_info = png_create_info_struct(m_png);
        }
    }
    ~PngHandle() {
        if (m_mode == Mode::Read) {
            png_destroy_read_struct(&m_png, m_info != nullptr ? &m_info : nullptr, nullptr);
        } else {
            png_destroy_write_struct(&m_png, m_info != nullptr ? &m_info : nullptr);
        }
    }
    PngHandle(const PngHandle&) = delete;
    PngHandle& operator=(const PngHandle&) = delete;

    bool valid() const { return m_png != nullptr && m_info != nullptr; }
    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

  private:
    Mode m_mode;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// Reads the header and asks libpng for 8-bit RGBA rows whatever the stored type: palettes and
// transparency chunks expanded, gray spread over the colour channels, 16-bit samples scaled down with
// rounding, opaque alpha added where none is stored.
bool ReadPngHeader(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_user_limits(png, kMaxDimension, kMaxDimension);
    png_read_info(png, info);
    const int colourType = png_get_color_type(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        png_set_tRNS_to_alpha(png);
    }
    if (png_get_bit_depth(png, info) == 16) {
        png_set_scale_16(png);
    }
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    return png_get_rowbytes(png, info) == std::size_t{*width} * 4;
}

bool ReadPngRows(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

std::vector<png_bytep> RowPointers(std::uint8_t* pixels, std::size_t width, std::size_t height) {
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y) {
        rows[y] = pixels + y * width * 4;
    }
    return rows;
}

Result<Image> DecodePng(std::span<const std::uint8_t> encoded, std::uint64_t maxPixels) {
    PngHandle handle(PngHandle::Mode::Read);
    if (!handle.valid()) {
        return Error{"cannot decode picture: out of memory"};
    }
    PngSource source{encoded.data(), encoded.size(), 0};
    png_set_read_fn(handle.png(), &source, ReadPngBytes);
    png_uint_32 width = 0, height = 0;
    if (!ReadPngHeader(handle.png(), handle.info(), &width, &height) || !SizeFits(width, height, maxPixels)) {
        return Error{kDamaged};
    }
    Image image{static_cast<int>(width), static_cast<int>(height), PixelFormat::Rgba8, {}};
    image.pixels.resize(std::size_t{width} * height * 4);
    std::vector<png_bytep> rows = RowPointers(image.pixels.data(), width, height);
    if (!ReadPngRows(handle.png(), handle.info(), rows.data())) {
        return Error{kDamaged};
    }
    return image;
}

// Fast settings: the sub filter, zlib's fastest level and run-length matching.
enum class PngChannels : std::uint8_t { Rgba, Rgb };

// Rows are RGBA either way; for RGB the alpha byte of each pixel is left out of the file.
bool WritePng(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, png_bytepp rows,
              PngChannels channels) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_compression_strategy(png, Z_RLE);
    png_set_IHDR(png, info, width, height, 8,
                 channels == PngChannels::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (channels == PngChannels::Rgb) {
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// ---- JPEG ----

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void FailJpeg(j_common_ptr jpeg) {
    std::longjmp(reinterpret_cast<JpegErrors*>(jpeg->err)->jump, 1);
}
// Recoverable damage (such as a missing end of data) is decoded as far as it goes, without a word.
void IgnoreJpegMessage(j_common_ptr) {}

void InstallJpegErrors(JpegErrors& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = FailJpeg;
    errors.manager.output_message = IgnoreJpegMessage;
}

// Owns a libjpeg decompressor; the struct starts zeroed so that destroying it is safe at any stage.
struct JpegReader {
    jpeg_decompress_struct jpeg{};
    JpegErrors errors{};
    JpegReader() {
        InstallJpegErrors(errors);
        jpeg.err = &errors.manager;
    }
    ~JpegReader() { jpeg_destroy_decompress(&jpeg); }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;
};

// Colour and gray pictures come out as RGBA straight from libjpeg-turbo; CMYK ones as CMYK, converted
// below.
bool StartJpegDecode(JpegReader* reader, const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels,
                     int longerSideWanted) {
    j_decompress_ptr jpeg = &reader->jpeg;
    if (setjmp(reader->errors.jump)) {
        return false;
    }
    jpeg_create_decompress(jpeg);
    jpeg->err = &reader->errors.manager;
    jpeg_mem_src(jpeg, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(jpeg, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    const bool cmyk = jpeg->jpeg_color_space == JCS_CMYK || jpeg->jpeg_color_space == JCS_YCCK;
    jpeg->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (!SizeFits(jpeg->image_width, jpeg->image_height, maxPixels)) {
        return false;
    }
    // libjpeg-turbo decodes at 1/2, 1/4 and 1/8 of the size for a fraction of the work and memory.
    if (longerSideWanted > 0) {
        const JDIMENSION longer = std::max(jpeg->image_width, jpeg->image_height);
        for (unsigned int denominator = 8; denominator > 1; denominator /= 2) {
            if ((longer + denominator - 1) / denominator >= static_cast<JDIMENSION>(longerSideWanted)) {
                jpeg->scale_num = 1;
                jpeg->scale_denom = denominator;
                break;
            }
        }
    }
    jpeg_start_decompress(jpeg);
    return jpeg->output_components == 4;
}

bool ReadJpegRows(JpegReader* reader, std::uint8_t* pixels) {
    j_decompress_ptr jpeg = &reader->jpeg;
    if (setjmp(reader->errors.jump)) {
        return false;
    }
    const std::size_t stride = std::size_t{jpeg->output_width} * 4;
    while (jpeg->output_scanline < jpeg->output_height) {
        JSAMPROW row = pixels + std::size_t{jpeg->output_scanline} * stride;
        if (jpeg_read_scanlines(jpeg, &row, 1) != 1) {
            return false;
        }
    }
    jpeg_finish_decompress(jpeg);
    return true;
}

// The usual naive CMYK to RGB: each ink scales what the key leaves.
void CmykToRgba(std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const int k = pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            pixels[i + c] = static_cast<std::uint8_t>(k - (((255 - pixels[i + c]) * k) >> 8));
        }
        pixels[i + 3] = 255;
    }
}

Result<Image> DecodeJpeg(std::span<const std::uint8_t> encoded, std::uint64_t maxPixels,
                         int longerSideWanted) {
    if (encoded.size() > std::numeric_limits<unsigned long>::max()) {
        return Error{"cannot decode picture: too large"};
    }
    JpegReader reader;
    if (!StartJpegDecode(&reader, encoded.data(), encoded.size(), maxPixels, longerSideWanted)) {
        return Error{kDamaged};
    }
    Image image{static_cast<int>(reader.jpeg.output_width),
                static_cast<int>(reader.jpeg.output_height),
                PixelFormat::Rgba8,
                {}};
    image.pixels.resize(std::size_t{reader.jpeg.output_width} * reader.jpeg.output_height * 4);
    if (!ReadJpegRows(&reader, image.pixels.data())) {
        return Error{kDamaged};
    }
    if (reader.jpeg.out_color_space == JCS_CMYK) {
        CmykToRgba(image.pixels);
    }
    return image;
}

// Owns a libjpeg compressor and the memory block it writes into.
struct JpegWriter {
    jpeg_compress_struct jpeg{};
    JpegErrors errors{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    JpegWriter() {
        InstallJpegErrors(errors);
        jpeg.err = &errors.manager;
    }
    ~JpegWriter() {
        jpeg_destroy_compress(&jpeg);
        std::free(buffer);
    }
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;
};

// Baseline JPEG with the library's defaults (4:2:0, no restart markers, standard tables).
bool WriteJpeg(JpegWriter* writer, const Image& image, int quality) {
    j_compress_ptr jpeg = &writer->jpeg;
    if (setjmp(writer->errors.jump)) {
        return false;
    }
    jpeg_create_compress(jpeg);
    jpeg->err = &writer->errors.manager;
    jpeg_mem_dest(jpeg, &writer->buffer, &writer->size);
    jpeg->image_width = static_cast<JDIMENSION>(image.width);
    jpeg->image_height = static_cast<JDIMENSION>(image.height);
    jpeg->input_components = 4;
    jpeg->in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(jpeg);
    jpeg_set_quality(jpeg, quality, TRUE);
    jpeg_start_compress(jpeg, TRUE);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    while (jpeg->next_scanline < jpeg->image_height) {
        // libjpeg only reads the rows it is given.
        auto row = const_cast<JSAMPROW>(image.pixels.data() + std::size_t{jpeg->next_scanline} * stride);
        jpeg_write_scanlines(jpeg, &row, 1);
    }
    jpeg_finish_compress(jpeg);
    return true;
}

// ---- DXT1 ----

#if SHEETLENS_HAVE_SQUISH
// Up to this size (a few milliseconds of work) a compression stays on the calling thread: starting and
// waking the OpenMP team that libsquish's whole-image call uses costs more than it saves, and its idle
// threads spin on cores the main loop needs.
constexpr std::int64_t kCallingThreadDxt1Pixels = 256 * 256;

// What squish::CompressImage does, block by block in row order, without its threads.
void CompressDxt1Blocks(const Image& image, std::uint8_t* out, int flags) {
    constexpr std::size_t kBlockBytes = 8;
    for (int y = 0; y < image.height; y += 4) {
        for (int x = 0; x < image.width; x += 4) {
            std::array<std::uint8_t, 16 * 4> block{};
            int mask = 0;
            for (int py = 0; py < 4; ++py) {
                for (int px = 0; px < 4; ++px) {
                    if (x + px < image.width && y + py < image.height) {
                        const std::size_t from =
                            (static_cast<std::size_t>(y + py) * static_cast<std::size_t>(image.width) +
                             static_cast<std::size_t>(x + px)) *
                            4;
                        std::memcpy(block.data() + (py * 4 + px) * 4, image.pixels.data() + from, 4);
                        mask |= 1 << (4 * py + px);
                    }
                }
            }
            squish::CompressMasked(block.data(), mask, out, flags);
            out += kBlockBytes;
        }
    }
}
#endif

}  // namespace

Result<Image> PngJpegPictureCodec::Decode(std::span<const std::uint8_t> encoded) const {
    return DecodeAtLeast(encoded, 0);
}

Result<Image> PngJpegPictureCodec::DecodeAtLeast(std::span<const std::uint8_t> encoded,
                                                 int longerSide) const {
    // A small file can name a huge picture: judge the header before the decoder takes the memory.
    if (Result<PictureSize> size = ReadPictureSize(encoded); size && size->Pixels() > m_maxPixels) {
        return Error{fmt::format("cannot decode picture: {}x{} pixels, over the limit of {} megapixels",
                                 size->width, size->height, static_cast<double>(m_maxPixels) / 1e6)};
    }
    if (StartsWith(encoded, kPngSignature)) {
        return DecodePng(encoded, m_maxPixels);
    }
    if (StartsWith(encoded, kJpegSignature)) {
        return DecodeJpeg(encoded, m_maxPixels, longerSide);
    }
    return Error{"cannot decode picture: not PNG or JPEG"};
}

namespace {

Result<std::vector<std::uint8_t>> EncodePngAs(const Image& image, PngChannels channels) {
    if (Status checked = CheckRgba(image); !checked) {
        return Error{fmt::format("cannot encode .png: {}", checked.error())};
    }
    PngHandle handle(PngHandle::Mode::Write);
    if (!handle.valid()) {
        return Error{"cannot encode .png: out of memory"};
    }
    std::vector<std::uint8_t> encoded;
    PngSink sink{&encoded};
    png_set_write_fn(handle.png(), &sink, WritePngBytes, FlushPng);
    // libpng only reads the rows it is given.
    std::vector<png_bytep> rows =
        RowPointers(const_cast<std::uint8_t*>(image.pixels.data()), static_cast<std::size_t>(image.width),
                    static_cast<std::size_t>(image.height));
    if (!WritePng(handle.png(), handle.info(), static_cast<png_uint_32>(image.width),
                  static_cast<png_uint_32>(image.height), rows.data(), channels)) {
        return Error{"cannot encode .png"};
    }
    return encoded;
}

}  // namespace

Result<std::vector<std::uint8_t>> PngJpegPictureCodec::EncodePng(const Image& image) const {
    return EncodePngAs(image, PngChannels::Rgba);
}

Result<std::vector<std::uint8_t>> PngJpegPictureCodec::EncodePngRgb(const Image& image) const {
    return EncodePngAs(image, PngChannels::Rgb);
}

Result<std::vector<std::uint8_t>> PngJpegPictureCodec::EncodeJpeg(const Image& image, int quality) const {
    if (quality < 0 || quality > 100) {
        return Error{fmt::format("cannot encode .jpg: quality {} is outside 0 to 100", quality)};
    }
    if (Status checked = CheckRgba(image); !checked) {
        return Error{fmt::format("cannot encode .jpg: {}", checked.error())};
    }
    JpegWriter writer;
    if (!WriteJpeg(&writer, image, quality)) {
        return Error{"cannot encode .jpg"};
    }
    return std::vector<std::uint8_t>(writer.buffer, writer.buffer + writer.size);
}

Result<Image> PngJpegPictureCodec::CompressDxt1(const Image& image) const {
    if (Status checked = CheckRgba(image); !checked) {
        return Error{fmt::format("cannot compress DXT1: {}", checked.error())};
    }
#if !SHEETLENS_HAVE_SQUISH
    // A build without libsquish (the web's, so far) keeps pictures as they are: the renderer takes
    // both forms, at four times the memory.
    return image;
#else
    constexpr int kFlags = squish::kDxt1 | squish::kColourRangeFit;
    Image blocks{image.width, image.height, PixelFormat::Dxt1, {}};
    blocks.pixels.resize(
        static_cast<std::size_t>(squish::GetStorageRequirements(image.width, image.height, kFlags)));
    // Edge blocks of sizes that are not multiples of 4 are masked: their missing pixels do not weigh in.
    if (static_cast<std::int64_t>(image.width) * image.height <= kCallingThreadDxt1Pixels) {
        CompressDxt1Blocks(image, blocks.pixels.data(), kFlags);
    } else {
        squish::CompressImage(image.pixels.data(), image.width, image.height, blocks.pixels.data(), kFlags);
    }
    return blocks;
#endif
}

}  // namespace sheetlens
