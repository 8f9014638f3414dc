#pragma once

// The content description of a recognised marker: what dispatch holds as `dataList` and every
// presenter reads, and the JSON form carried in an image target's metadata text.

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/content_kinds.h"
#include "platform/result.h"

namespace sheetlens {

// The nested records, named as the JSON form names them.
namespace content {

struct ImagePosition {
    float x = 0;
    float y = 0;
    float z = 0;
    bool operator==(const ImagePosition&) const = default;
};
using VideoPosition = ImagePosition;

// A picture or a video surface: both carry the same members.
struct Image {
    std::string type;
    std::string url;
    float scale = 0;
    std::int32_t orientation = 0;
    ImagePosition position;
    bool lookAt = false;
    std::string material;
    float CylinderRadius = 0;
    std::int32_t CylinderBlendAngle = 0;
    bool operator==(const Image&) const = default;
};
using Video = Image;

struct Audio {
    std::string url;
    float volume = 0;
    bool operator==(const Audio&) const = default;
};

struct AssetVector {
    float x = 0;
    float y = 0;
    float z = 0;
    bool operator==(const AssetVector&) const = default;
};
using AssetPosition = AssetVector;
using AssetRotation = AssetVector;
using AssetScale = AssetVector;

struct AssetTransform {
    AssetPosition position;
    AssetRotation roatiotion;  // spelled as the JSON form spells it
    AssetScale scale;
    bool operator==(const AssetTransform&) const = default;
};

struct Asset {
    std::string url;
    AssetTransform transform;
    std::int32_t orientation = 0;
    bool AssetLookAt = false;
    bool operator==(const Asset&) const = default;
};

}  // namespace content

struct ContentMetadata {
    content::Image image;
    content::Audio audio;
    content::Video video;
    content::Asset asset;
    std::string link;
    bool operator==(const ContentMetadata&) const = default;
};

// The URL that `metadata` holds for `kind` (for the link, the link itself); empty: no such content.
const std::string& ContentUrl(const ContentMetadata& metadata, ContentKind kind);

// Reads a JSON object by the member names above; unknown members are ignored, missing ones keep their
// empty values. Anything that is not a JSON object of this shape (a member of the wrong type
// included) is an error that says where.
Result<ContentMetadata> ReadContentMetadata(std::string_view json);
std::string WriteContentMetadata(const ContentMetadata& metadata);

}  // namespace sheetlens
