#pragma once

// The GPU copies of the renderer's textures. A texture is uploaded when it is first drawn and again
// only when its revision changes; its copy goes when the last owner of the texture lets it go. DXT1
// textures stay compressed where the GPU can sample them (decoded to RGBA8 elsewhere); pictures over
// the GPU's size limit are scaled down to fit; each texture's sampler modes are applied on upload.
// All calls on the renderer's thread with its context current.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/image.h"
#include "platform/texture.h"

namespace sheetlens {

class GlTextureCache {
  public:
    GlTextureCache() = default;
    ~GlTextureCache();
    GlTextureCache(const GlTextureCache&) = delete;
    GlTextureCache& operator=(const GlTextureCache&) = delete;

    // Reads the GPU's limits and makes the white texture that stands in for none.
    void Init();
    // Deletes every GPU copy (the destructor cannot: the context may not be current then).
    void Release();

    // The GPU copy of `texture`, uploaded now if it is new or changed; the white texture for none.
    unsigned TextureFor(const std::shared_ptr<const Texture>& texture);
    // The GPU copy of `texture` exists and is current.
    bool Has(const Texture& texture) const;
    // Deletes the copies whose textures have no owner left.
    void ReleaseUnused();

    // Lowers the texture size limit below the GPU's.
    void SetMaxTextureSize(int pixels);
    int MaxTextureSize() const { return m_maxTextureSize; }
    bool SamplesDxt1() const { return m_dxt1; }
    // Uploads since the cache was made.
    std::uint64_t Uploads() const { return m_uploads; }

  private:
    struct GpuTexture {
        unsigned name = 0;
        std::uint64_t revision = 0;
        std::weak_ptr<const Texture> owner;
    };

    void Upload(const Texture& texture, unsigned name);

    unsigned m_whiteTexture = 0;
    int m_maxTextureSize = 0;
    bool m_dxt1 = false;
    std::uint64_t m_uploads = 0;
    std::unordered_map<const Texture*, GpuTexture> m_textures;
};

// Decodes DXT1 blocks to RGBA8 (for GPUs without the format and for pictures that must be scaled).
Image DecodeDxt1(const Image& image);
// A picture no larger than `maxSide` on either side, aspect kept (box-filtered); others come back as
// they are. RGBA8 only.
Image FitWithin(const Image& image, int maxSide);

}  // namespace sheetlens
