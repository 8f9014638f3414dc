#pragma once

// The two catalog records and a compile-time table of their fields.
//
// The field table is the one place that knows each record's columns: the table reader maps header cells
// onto it, the JSON writer walks it, and anything that copies a row field by field can do the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace sheetlens {

// The content of a marker row: every field but its category, in column order. A generated image
// target carries exactly this (its `Metadata` component).
struct MarkerRowContent {
    std::int32_t Number = 0;
    std::string ImageTargetName;
    std::string ImageTargetURL;
    std::string ContentType;
    std::string ImageURL;
    std::string ImageMaterial;
    float ImageScale = 0.0F;
    std::int32_t ImageOrientation = 0;
    float ImagePositionX = 0.0F;
    float ImagePositionY = 0.0F;
    float ImagePositionZ = 0.0F;
    bool ImageLookAt = false;
    std::string ImageType;
    float ImageCylinderRadius = 0.0F;
    std::int32_t ImageCylinderBlendAngle = 0;
    std::string AudioURL;
    float AudioVolume = 0.0F;
    std::string VideoURL;
    std::string VideoMaterial;
    float VideoScale = 0.0F;
    std::int32_t VideoOrientation = 0;
    float VideoPositionX = 0.0F;
    float VideoPositionY = 0.0F;
    float VideoPositionZ = 0.0F;
    bool VideoLookAt = false;
    std::string VideoType;
    float VideoCylinderRadius = 0.0F;
    std::int32_t VideoCylinderBlendAngle = 0;
    std::string AssetBundleURL;
    float AssetScaleX = 0.0F;
    float AssetScaleY = 0.0F;
    float AssetScaleZ = 0.0F;
    std::int32_t AssetOrientationX = 0;
    std::int32_t AssetOrientationY = 0;
    std::int32_t AssetOrientationZ = 0;
    float AssetPositionX = 0.0F;
    float AssetPositionY = 0.0F;
    float AssetPositionZ = 0.0F;
    bool AssetLookAt = false;
    std::string Link;
    std::int32_t Version = 0;

    bool operator==(const MarkerRowContent&) const = default;
};

// One row of the marker table. Field order is the column order of the table.
struct SpreadsheetContentMetadata : MarkerRowContent {
    std::int32_t CategoryID = 0;

    bool operator==(const SpreadsheetContentMetadata&) const = default;
};

// One row of the category table.
struct CategoryMetadata {
    std::int32_t ID = 0;
    std::string Category;
    std::string Description;
    std::string ImageURL;
    std::string DownloadButtonName;
    std::string URLButtonName;
    std::string URL;

    bool operator==(const CategoryMetadata&) const = default;
};

// A field of record R: its name (the column header) and the member that holds it.
template <class R, class T>
struct Field {
    using Record = R;
    using Type = T;

    std::string_view name;
    T R::*member;
};

template <class R, class T>
Field(std::string_view, T R::*) -> Field<R, T>;

// Specialised for every record: `fields` lists its fields in field order.
template <class R>
struct RecordFields;

template <>
struct RecordFields<MarkerRowContent> {
    using R = MarkerRowContent;
    static constexpr auto fields = std::tuple{
        Field{"Number", &R::Number},
        Field{"ImageTargetName", &R::ImageTargetName},
        Field{"ImageTargetURL", &R::ImageTargetURL},
        Field{"ContentType", &R::ContentType},
        Field{"ImageURL", &R::ImageURL},
        Field{"ImageMaterial", &R::ImageMaterial},
        Field{"ImageScale", &R::ImageScale},
        Field{"ImageOrientation", &R::ImageOrientation},
        Field{"ImagePositionX", &R::ImagePositionX},
        Field{"ImagePositionY", &R::ImagePositionY},
        Field{"ImagePositionZ", &R::ImagePositionZ},
        Field{"ImageLookAt", &R::ImageLookAt},
        Field{"ImageType", &R::ImageType},
        Field{"ImageCylinderRadius", &R::ImageCylinderRadius},
        Field{"ImageCylinderBlendAngle", &R::ImageCylinderBlendAngle},
        Field{"AudioURL", &R::AudioURL},
        Field{"AudioVolume", &R::AudioVolume},
        Field{"VideoURL", &R::VideoURL},
        Field{"VideoMaterial", &R::VideoMaterial},
        Field{"VideoScale", &R::VideoScale},
        Field{"VideoOrientation", &R::VideoOrientation},
        Field{"VideoPositionX", &R::VideoPositionX},
        Field{"VideoPositionY", &R::VideoPositionY},
        Field{"VideoPositionZ", &R::VideoPositionZ},
        Field{"VideoLookAt", &R::VideoLookAt},
        Field{"VideoType", &R::VideoType},
        Field{"VideoCylinderRadius", &R::VideoCylinderRadius},
        Field{"VideoCylinderBlendAngle", &R::VideoCylinderBlendAngle},
        Field{"AssetBundleURL", &R::AssetBundleURL},
        Field{"AssetScaleX", &R::AssetScaleX},
        Field{"AssetScaleY", &R::AssetScaleY},
        Field{"AssetScaleZ", &R::AssetScaleZ},
        Field{"AssetOrientationX", &R::AssetOrientationX},
        Field{"AssetOrientationY", &R::AssetOrientationY},
        Field{"AssetOrientationZ", &R::AssetOrientationZ},
        Field{"AssetPositionX", &R::AssetPositionX},
        Field{"AssetPositionY", &R::AssetPositionY},
        Field{"AssetPositionZ", &R::AssetPositionZ},
        Field{"AssetLookAt", &R::AssetLookAt},
        Field{"Link", &R::Link},
        Field{"Version", &R::Version},
    };
};

template <>
struct RecordFields<SpreadsheetContentMetadata> {
    using R = SpreadsheetContentMetadata;
    static constexpr auto fields = std::tuple_cat(RecordFields<MarkerRowContent>::fields,
                                                  std::tuple{Field{"CategoryID", &R::CategoryID}});
};

template <>
struct RecordFields<CategoryMetadata> {
    using R = CategoryMetadata;
    static constexpr auto fields = std::tuple{
        Field{"ID", &R::ID},
        Field{"Category", &R::Category},
        Field{"Description", &R::Description},
        Field{"ImageURL", &R::ImageURL},
        Field{"DownloadButtonName", &R::DownloadButtonName},
        Field{"URLButtonName", &R::URLButtonName},
        Field{"URL", &R::URL},
    };
};

template <class R>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(RecordFields<R>::fields)>;

// Calls visitor(field) for every field descriptor of R, in field order.
template <class R, class Visitor>
constexpr void ForEachFieldOf(Visitor&& visitor) {
    std::apply([&visitor](const auto&... field) { (visitor(field), ...); }, RecordFields<R>::fields);
}

// Calls visitor(name, member) for every field of `record`, in field order. The member is a reference
// into `record`, const when `record` is.
template <class Record, class Visitor>
constexpr void ForEachField(Record& record, Visitor&& visitor) {
    ForEachFieldOf<std::remove_const_t<Record>>(
        [&record, &visitor](const auto& field) { visitor(field.name, record.*(field.member)); });
}

}  // namespace sheetlens
