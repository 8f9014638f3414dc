/*
 * Tells which entries a ZIP package in memory has and whether one of them is a given asset.
 * ListPackageEntries lets libzip read the archive's directory and copies the names out;
 * PackageHoldsAsset then searches such a list by file name. The two share no state, so one listing
 * can serve many lookups.
 */
#include "platform/desktop/package_index/package_entries.h"

#include <memory>

#include <fmt/format.h>
#include <zip.h>

namespace sheetlens {

Result<std::vector<std::string>> ListPackageEntries(std::span<const std::uint8_t> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Error{text};
    }
    // ZIP_CHECKCONS has libzip reject an archive whose headers disagree with each other. Once this
    // succeeds the archive owns the source, so releasing the archive releases both.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        zip_source_free(source);  // still ours when the open fails
        std::string text = fmt::format("not a ZIP package ({})", zip_error_strerror(&error));
        zip_error_fini(&error);
        return Error{text};
    }
    zip_error_fini(&error);
    // Discarding frees the archive without writing anything back. The names libzip returns belong
    // to the archive, which is why they are copied into strings before this runs.
    const std::unique_ptr<zip_t, decltype(&zip_discard)> closer(archive, &zip_discard);
    std::vector<std::string> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0); name != nullptr) {
            entries.emplace_back(name);
        }
    }
    return entries;
}

bool PackageHoldsAsset(const std::vector<std::string>& entries, std::string_view assetName) {
    // A folder entry such as "models/" has an empty file name, which an empty asset name would
    // match.
    if (assetName.empty()) {
        return false;
    }
    for (const std::string& entry : entries) {
        const auto slash = entry.rfind('/');
        // For "models/chair.glb" the last slash is at 6, which leaves "chair.glb", a match for the
        // asset "chair".
        const std::string_view file =
            slash == std::string::npos ? std::string_view(entry) : std::string_view(entry).substr(slash + 1);
        if (file == assetName || file == fmt::format("{}.gltf", assetName) ||
            file == fmt::format("{}.glb", assetName)) {
            return true;
        }
    }
    return false;
}

}  // namespace sheetlens
