/*
 * Turns the bytes of a cached picture file into a compressed texture and hands the same picture to
 * later callers for as long as one of them holds it. Each path has one entry, pairing the
 * content's size and hash with a weak reference, so a repeat costs a hash and a look-up instead of
 * a decode.
 */
#include "categories/category_pictures.h"

#include <functional>
#include <string_view>
#include <utility>

namespace sheetlens {

Result<std::shared_ptr<Picture>> CategoryPictures::FromCacheFile(const std::string& path,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 const std::string& textureName,
                                                                 const PictureCodec& codec) {
    const Identity identity{bytes.size(), std::hash<std::string_view>{}(std::string_view(
                                              reinterpret_cast<const char*>(bytes.data()), bytes.size()))};
    const auto found = m_byPath.find(path);
    if (found != m_byPath.end() && found->second.identity == identity) {
        if (std::shared_ptr<Picture> shared = found->second.picture.lock()) {
            return shared;
        }
    }
    // Block-compressed, to keep the memory of a long list low.
    Result<Image> decoded = codec.Decode(bytes);
    if (decoded) {
        decoded = codec.CompressDxt1(*decoded);
    }
    if (!decoded) {
        return Error{decoded.error()};
    }
    auto texture = std::make_shared<Texture>();
    texture->name = textureName;
    texture->Replace(std::move(decoded).value());
    std::shared_ptr<Picture> picture = Picture::FromTexture(std::move(texture));
    // Overwrites the path's earlier entry, whether its content changed or its picture was freed. A
    // failed decode returned above and leaves that entry as it was.
    m_byPath[path] = Entry{identity, picture};
    return picture;
}

}  // namespace sheetlens
