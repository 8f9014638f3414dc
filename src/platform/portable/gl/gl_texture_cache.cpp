/*
 * Maps each texture object in use to a GL texture name and picks the form in which its pixels
 * reach the GPU. TextureFor looks up the entry by the texture's address and calls Upload when the
 * owner or revision no longer matches. Upload sends DXT1 blocks as they are where it can;
 * otherwise the picture goes through DecodeDxt1 and, if too large, FitWithin before it is sent as
 * RGBA8. Init has to run before the first lookup, since it sets the size limit, the DXT1 flag and
 * the white texture that the other methods read.
 */
#include "platform/portable/gl/gl_texture_cache.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/portable/gl/gl_api.h"

namespace sheetlens {

namespace {

constexpr GLenum kDxt1Format = 0x83F0;  // GL_COMPRESSED_RGB_S3TC_DXT1_EXT

// Widens a 5 or 6 bit channel to 8 bits by repeating its top bits in the low ones, so that full
// intensity stays full: 31 in 5 bits gives 248 | 7 = 255, where a plain shift would stop at 248.
// Fewer than 4 bits would make the right shift negative.
std::uint8_t Expand(unsigned value, unsigned bits) {
    return static_cast<std::uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

// The sampler's modes on the bound texture. Without mip levels (a compressed upload has only its
// picture) a mipmap filter would leave the texture incomplete, which samples black: its base filter
// stands in.
void ApplySampler(const TextureSampler& sampler, bool hasMipmaps) {
    const auto wrap = [](TextureWrap mode) -> GLint {
        switch (mode) {
            case TextureWrap::Repeat:
                return GL_REPEAT;
            case TextureWrap::MirroredRepeat:
                return GL_MIRRORED_REPEAT;
            case TextureWrap::ClampToEdge:
                break;
        }
        // ClampToEdge arrives here, and so would a value outside the enum.
        return GL_CLAMP_TO_EDGE;
    };
    const auto filter = [hasMipmaps](TextureFilter mode) -> GLint {
        switch (mode) {
            case TextureFilter::Nearest:
                return GL_NEAREST;
            case TextureFilter::Linear:
                return GL_LINEAR;
            case TextureFilter::NearestMipmapNearest:
                return hasMipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
            case TextureFilter::LinearMipmapNearest:
                return hasMipmaps ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR;
            case TextureFilter::NearestMipmapLinear:
                return hasMipmaps ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST;
            case TextureFilter::LinearMipmapLinear:
                return hasMipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
        }
        return GL_LINEAR;
    };
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(sampler.minFilter));
    // Magnification has no mipmap modes in GL, so every filter but Nearest becomes linear here.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                    sampler.magFilter == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(sampler.wrapS));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(sampler.wrapT));
}

}  // namespace

Image DecodeDxt1(const Image& image) {
    Image out{image.width, image.height, PixelFormat::Rgba8, {}};
    out.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4, 0);
    // Rounded up, because a picture whose sides are not multiples of 4 still stores whole blocks:
    // a width of 5 takes (5 + 3) / 4 = 2 blocks.
    const int blocksWide = (image.width + 3) / 4;
    const int blocksHigh = (image.height + 3) / 4;
    // With too few blocks the result keeps its full size but stays all zero, transparent black, so
    // callers can still rely on its pixel count.
    if (image.pixels.size() < static_cast<std::size_t>(blocksWide * blocksHigh) * 8) {
        return out;
    }
    for (int by = 0; by < blocksHigh; ++by) {
        for (int bx = 0; bx < blocksWide; ++bx) {
            const std::uint8_t* block = &image.pixels[static_cast<std::size_t>(by * blocksWide + bx) * 8];
            // The two end colours are little-endian 16-bit values, 5 bits red, 6 green and 5 blue.
            // They are kept as numbers because their order also selects the block's mode.
            const unsigned c0 = block[0] | (block[1] << 8);
            const unsigned c1 = block[2] | (block[3] << 8);
            std::array<std::array<std::uint8_t, 4>, 4> palette{};
            const auto unpack = [](unsigned c) {
                return std::array<std::uint8_t, 4>{Expand((c >> 11) & 31, 5), Expand((c >> 5) & 63, 6),
                                                   Expand(c & 31, 5), 255};
            };
            palette[0] = unpack(c0);
            palette[1] = unpack(c1);
            for (int k = 0; k < 3; ++k) {
                const int a = palette[0][k];
                const int b = palette[1][k];
                // A larger first colour means four opaque colours, the last two at one and two
                // thirds of the way: ends of 255 and 0 give 170 and 85. Otherwise the third is the
                // midpoint and the fourth is transparent black.
                if (c0 > c1) {
                    palette[2][k] = static_cast<std::uint8_t>((2 * a + b) / 3);
                    palette[3][k] = static_cast<std::uint8_t>((a + 2 * b) / 3);
                } else {
                    palette[2][k] = static_cast<std::uint8_t>((a + b) / 2);
                    palette[3][k] = 0;
                }
            }
            palette[2][3] = 255;
            palette[3][3] = c0 > c1 ? 255 : 0;
            // Two bits of palette index per pixel, row by row from the lowest bits. The last byte
            // is cast first so that its top bit is not shifted into the sign of an int.
            const unsigned bits =
                block[4] | (block[5] << 8) | (block[6] << 16) | (static_cast<unsigned>(block[7]) << 24);
            for (int py = 0; py < 4; ++py) {
                for (int px = 0; px < 4; ++px) {
                    const int x = bx * 4 + px;
                    const int y = by * 4 + py;
                    // Blocks at the right and bottom edges reach past the picture; their surplus
                    // pixels are dropped.
                    if (x >= image.width || y >= image.height) {
                        continue;
                    }
                    // The pixel at px = 1, py = 2 is number 9 of its block, so its index sits at
                    // bit 18.
                    const auto& colour = palette[(bits >> (2 * (py * 4 + px))) & 3];
                    std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4],
                                colour.data(), 4);
                }
            }
        }
    }
    return out;
}

// Averages the box of source pixels that each output pixel covers. The pixel data must be complete
// for the picture's size, which Upload checks before calling.
Image FitWithin(const Image& image, int maxSide) {
    if (image.format != PixelFormat::Rgba8 || maxSide <= 0 ||
        (image.width <= maxSide && image.height <= maxSide)) {
        return image;
    }
    const double factor = static_cast<double>(maxSide) / std::max(image.width, image.height);
    // The longer side sets the factor: 4096x1024 with a limit of 2048 becomes 2048x512. The lower
    // bound keeps a very thin picture at least one pixel wide or high.
    const int width = std::clamp(static_cast<int>(std::floor(image.width * factor)), 1, maxSide);
    const int height = std::clamp(static_cast<int>(std::floor(image.height * factor)), 1, maxSide);
    Image out{width, height, PixelFormat::Rgba8, {}};
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const int y0 = y * image.height / height;
        const int y1 = std::max(y0 + 1, (y + 1) * image.height / height);
        for (int x = 0; x < width; ++x) {
            // Neighbouring boxes share their bounds, so no source pixel is skipped or counted
            // twice: 5 columns into 2 gives 0 to 2 and 2 to 5, ends excluded.
            const int x0 = x * image.width / width;
            const int x1 = std::max(x0 + 1, (x + 1) * image.width / width);
            std::array<std::uint64_t, 4> sum{};
            for (int sy = y0; sy < y1; ++sy) {
                const std::uint8_t* row = &image.pixels[(static_cast<std::size_t>(sy) * image.width) * 4];
                for (int sx = x0; sx < x1; ++sx) {
                    for (int k = 0; k < 4; ++k) {
                        sum[k] += row[sx * 4 + k];
                    }
                }
            }
            const auto count = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
            for (int k = 0; k < 4; ++k) {
                out.pixels[(static_cast<std::size_t>(y) * width + x) * 4 + k] =
                    static_cast<std::uint8_t>(sum[k] / count);
            }
        }
    }
    return out;
}

GlTextureCache::~GlTextureCache() = default;

void GlTextureCache::Init() {
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_maxTextureSize);
    // Any one of these extensions is enough, since each brings the DXT1 format that Upload uses.
    m_dxt1 = HasGlExtension("GL_EXT_texture_compression_s3tc") ||
             HasGlExtension("GL_EXT_texture_compression_dxt1") ||
             HasGlExtension("GL_ANGLE_texture_compression_dxt1");
    const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
    glGenTextures(1, &m_whiteTexture);
    glBindTexture(GL_TEXTURE_2D, m_whiteTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
    // The default minifying filter expects mip levels; with only one level the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// Zeroing the white name makes a second call harmless, as GL ignores deletion of name 0. Init has
// to run again before further lookups.
void GlTextureCache::Release() {
    for (auto& [key, texture] : m_textures) {
        glDeleteTextures(1, &texture.name);
    }
    m_textures.clear();
    glDeleteTextures(1, &m_whiteTexture);
    m_whiteTexture = 0;
}

// The GPU's limit is read afresh, so a later call can raise a lowered limit again. Copies already
// uploaded keep their size until their next upload, and Init resets the limit.
void GlTextureCache::SetMaxTextureSize(int pixels) {
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    m_maxTextureSize = std::clamp(pixels, 1, static_cast<int>(limit));
}

void GlTextureCache::Upload(const Texture& texture, unsigned name) {
    ++m_uploads;
    glBindTexture(GL_TEXTURE_2D, name);
    // Row 0 of the picture goes first, so texture coordinate v = 0 is the picture's top row: the
    // orientation of glTF's coordinates, and of the planes' and the camera picture's.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const Image& image = texture.image;
    const bool fits = image.width <= m_maxTextureSize && image.height <= m_maxTextureSize;
    if (image.format == PixelFormat::Dxt1 && m_dxt1 && fits) {
        const auto blocks = static_cast<std::size_t>((image.width + 3) / 4) *
                            static_cast<std::size_t>((image.height + 3) / 4);
        // GL is told exactly this many bytes, so shorter data must not go this way; it falls
        // through to the decoder, which returns a blank picture.
        if (image.pixels.size() >= blocks * 8) {
            ApplySampler(texture.sampler, false);
            glCompressedTexImage2D(GL_TEXTURE_2D, 0, kDxt1Format, image.width, image.height, 0,
                                   static_cast<GLsizei>(blocks * 8), image.pixels.data());
            return;
        }
    }
    Image rgba = image.format == PixelFormat::Dxt1 ? DecodeDxt1(image) : image;
    // GL would read past the end of a buffer shorter than the size it is given. A single pixel
    // without data takes the picture's place, which keeps the texture complete.
    if (rgba.pixels.size() < static_cast<std::size_t>(rgba.width) * rgba.height * 4) {
        ApplySampler(texture.sampler, false);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        return;
    }
    if (!fits) {
        rgba = FitWithin(rgba, m_maxTextureSize);
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rgba.width, rgba.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.pixels.data());
    const bool mipmaps = texture.sampler.UsesMipmaps();
    if (mipmaps) {
        // The levels are built from level 0, so this has to follow its upload.
        glGenerateMipmap(GL_TEXTURE_2D);
    }
    ApplySampler(texture.sampler, mipmaps);
}

unsigned GlTextureCache::TextureFor(const std::shared_ptr<const Texture>& texture) {
    if (texture == nullptr || texture->image.empty()) {
        return m_whiteTexture;
    }
    GpuTexture& entry = m_textures[texture.get()];
    // The key is a bare address, which a new texture may reuse after the old one is freed. The
    // weak owner tells them apart; by revision alone, the new one could be drawn with the old
    // picture.
    const bool sameOwner = !entry.owner.expired() && entry.owner.lock() == texture;
    if (entry.name == 0) {
        glGenTextures(1, &entry.name);
    }
    // A new entry has no owner, so it is uploaded even if its revision equals the default 0. A
    // changed texture keeps its GL name.
    if (!sameOwner || entry.revision != texture->revision) {
        Upload(*texture, entry.name);
        entry.revision = texture->revision;
        entry.owner = texture;
    }
    return entry.name;
}

// Makes no entry and no GL call. It is false for empty textures, which TextureFor answers with the
// white one without recording them.
bool GlTextureCache::Has(const Texture& texture) const {
    const auto entry = m_textures.find(&texture);
    return entry != m_textures.end() && entry->second.name != 0 &&
           entry->second.owner.lock().get() == &texture && entry->second.revision == texture.revision;
}

void GlTextureCache::ReleaseUnused() {
    for (auto it = m_textures.begin(); it != m_textures.end();) {
        if (it->second.owner.expired()) {
            glDeleteTextures(1, &it->second.name);
            // Erasing invalidates the iterator, so the loop goes on from the one that erase
            // returns.
            it = m_textures.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace sheetlens
