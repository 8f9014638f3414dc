#pragma once

// Category pictures read from their cache files, shared by every list item that shows the same file: a
// list of 10,000 categories with a handful of pictures decodes and compresses a handful.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "engine/ui.h"
#include "platform/picture_codec.h"
#include "platform/result.h"

namespace sheetlens {

class CategoryPictures {
  public:
    // The picture of the cache file at `path` whose content is `bytes`: decoded into a block-compressed
    // texture on the first call for that path and content, the same picture on later calls while an
    // item still holds it. A file whose content changed is decoded anew. A file that does not decode
    // returns the codec's error and is not remembered.
    Result<std::shared_ptr<Picture>> FromCacheFile(const std::string& path,
                                                   std::span<const std::uint8_t> bytes,
                                                   const std::string& textureName, const PictureCodec& codec);

  private:
    // What tells one content of a path from another.
    struct Identity {
        std::size_t size = 0;
        std::size_t hash = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Entry {
        Identity identity;
        // Held by the items, not here: a picture no item shows any more is freed.
        std::weak_ptr<Picture> picture;
    };
    std::unordered_map<std::string, Entry> m_byPath;
};

}  // namespace sheetlens
