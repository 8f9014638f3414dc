#include "support/asset_package_builder.h"

#include <zip.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace sheetlens::testing {

namespace {

void Append(Bytes& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

void Pad(Bytes& out, std::uint8_t with) {
    while (out.size() % 4 != 0) {
        out.push_back(with);
    }
}

void Word(Bytes& out, std::uint32_t value) {
    Append(out, &value, sizeof value);
}

}  // namespace

Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

GltfDocument GridGltf(const GridModel& model, const std::string& binName, const std::string& imageName) {
    const int squares = std::max(1, (model.triangles + 1) / 2);
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(squares))));
    const int rows = (squares + columns - 1) / columns;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    for (int y = 0; y <= rows; ++y) {
        for (int x = 0; x <= columns; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(columns);
            const float v = static_cast<float>(y) / static_cast<float>(rows);
            positions.insert(positions.end(), {u - 0.5F, v - 0.5F, 0.1F * std::sin(6 * u) * std::cos(6 * v)});
            normals.insert(normals.end(), {0, 0, 1});
            uvs.insert(uvs.end(), {u, 1 - v});
        }
    }
    std::vector<std::uint32_t> indices;
    for (int square = 0; square < squares; ++square) {
        const auto x = static_cast<std::uint32_t>(square % columns);
        const auto y = static_cast<std::uint32_t>(square / columns);
        const auto stride = static_cast<std::uint32_t>(columns + 1);
        const std::uint32_t a = y * stride + x;
        indices.insert(indices.end(), {a, a + 1, a + stride + 1, a, a + stride + 1, a + stride});
    }
    const std::size_t vertices = positions.size() / 3;

    GltfDocument document;
    nlohmann::json views = nlohmann::json::array();
    auto addView = [&](const void* data, std::size_t size) {
        Pad(document.bin, 0);
        views.push_back({{"buffer", 0}, {"byteOffset", document.bin.size()}, {"byteLength", size}});
        Append(document.bin, data, size);
        return views.size() - 1;
    };
    const auto positionView = addView(positions.data(), positions.size() * sizeof(float));
    const auto normalView = addView(normals.data(), normals.size() * sizeof(float));
    const auto uvView = addView(uvs.data(), uvs.size() * sizeof(float));
    const auto indexView = addView(indices.data(), indices.size() * sizeof(std::uint32_t));

    nlohmann::json image = {{"name", "texture"}};
    if (imageName.empty()) {
        image["bufferView"] = addView(model.texture.data(), model.texture.size());
        image["mimeType"] = "image/png";
    } else {
        image["uri"] = imageName;
    }
    Pad(document.bin, 0);
    nlohmann::json buffer = {{"byteLength", document.bin.size()}};
    if (!binName.empty()) {
        buffer["uri"] = binName;
    }
    document.json = {
        {"asset", {{"version", "2.0"}}},
        {"scene", 0},
        {"scenes", {{{"nodes", {0}}}}},
        {"nodes",
         {{{"name", model.rootName}, {"children", {1}}, {"translation", {0, 0.5, 0}}},
          {{"name", "Grid"}, {"mesh", 0}, {"rotation", {0, 0.7071068, 0, 0.7071068}}, {"scale", {2, 2, 2}}}}},
        {"meshes",
         {{{"name", "GridMesh"},
           {"primitives",
            {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
              {"indices", 3},
              {"material", 0}}}}}}},
        {"accessors",
         {{{"bufferView", positionView},
           {"componentType", 5126},
           {"count", vertices},
           {"type", "VEC3"},
           {"min", {-0.5, -0.5, -0.1}},
           {"max", {0.5, 0.5, 0.1}}},
          {{"bufferView", normalView}, {"componentType", 5126}, {"count", vertices}, {"type", "VEC3"}},
          {{"bufferView", uvView}, {"componentType", 5126}, {"count", vertices}, {"type", "VEC2"}},
          {{"bufferView", indexView},
           {"componentType", 5125},
           {"count", indices.size()},
           {"type", "SCALAR"}}}},
        {"materials",
         {{{"name", "Painted"},
           {"pbrMetallicRoughness",
            {{"baseColorFactor", {1, 0.5, 0.25, 1}}, {"baseColorTexture", {{"index", 0}}}}},
           {"alphaMode", "MASK"},
           {"alphaCutoff", 0.25}}}},
        {"textures", {{{"source", 0}}}},
        {"images", {image}},
        {"bufferViews", views},
        {"buffers", {buffer}},
    };
    return document;
}

Bytes Glb(const GltfDocument& document) {
    Bytes json = TextBytes(document.json.dump());
    Pad(json, ' ');
    Bytes bin = document.bin;
    Pad(bin, 0);
    Bytes out;
    Append(out, "glTF", 4);
    Word(out, 2);
    Word(out, static_cast<std::uint32_t>(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
    Word(out, static_cast<std::uint32_t>(json.size()));
    Word(out, 0x4E4F534AU);  // JSON
    Append(out, json.data(), json.size());
    if (!bin.empty()) {
        Word(out, static_cast<std::uint32_t>(bin.size()));
        Word(out, 0x004E4942U);  // BIN
        Append(out, bin.data(), bin.size());
    }
    return out;
}

Bytes GridGlb(const GridModel& model) {
    return Glb(GridGltf(model, "", ""));
}

std::string NestedExtrasGltf(int depth) {
    const auto levels = static_cast<std::size_t>(depth);
    return R"({"asset": {"version": "2.0", "extras": )" + std::string(levels, '[') +
           std::string(levels, ']') + "}}";
}

Bytes SharedBufferGlb(int vertices, int primitives) {
    GltfDocument document;
    document.bin.assign(static_cast<std::size_t>(vertices) * 3 * sizeof(float), 0);
    const nlohmann::json primitive = {{"attributes", {{"POSITION", 0}}}};
    document.json = {
        {"asset", {{"version", "2.0"}}},
        {"meshes", {{{"primitives", nlohmann::json::array()}}}},
        {"accessors",
         {{{"bufferView", 0},
           {"componentType", 5126},
           {"count", vertices},
           {"type", "VEC3"},
           {"min", {0, 0, 0}},
           {"max", {0, 0, 0}}}}},
        {"bufferViews", {{{"buffer", 0}, {"byteLength", document.bin.size()}}}},
        {"buffers", {{{"byteLength", document.bin.size()}}}},
    };
    for (int i = 0; i < primitives; ++i) {
        document.json["meshes"][0]["primitives"].push_back(primitive);
    }
    return Glb(document);
}

Bytes ZipArchive(const std::vector<std::pair<std::string, Bytes>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip: cannot make an archive");
    }
    zip_source_keep(target);
    for (const auto& [name, bytes] : entries) {
        // libzip reads the data at zip_close, so each entry gets a copy it frees itself; an empty one
        // needs none (libzip does not free a copy of nothing).
        void* copy = bytes.empty() ? nullptr : std::malloc(bytes.size());
        if (copy != nullptr) {
            std::memcpy(copy, bytes.data(), bytes.size());
        }
        zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), copy != nullptr ? 1 : 0);
        if (source == nullptr ||
            zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            throw std::runtime_error("zip: cannot add " + name);
        }
    }
    if (zip_close(archive) != 0) {
        throw std::runtime_error("zip: cannot write the archive");
    }
    zip_source_open(target);
    zip_source_seek(target, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    Bytes out(static_cast<std::size_t>(size));
    zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);
    return out;
}

void DeclareUnpackedSize(Bytes& archive, const std::string& name, std::uint32_t size) {
    auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, archive.data() + at, 4);
        return value;
    };
    auto half = [&](std::size_t at) {
        return static_cast<std::size_t>(archive[at] | (archive[at + 1] << 8));
    };
    for (std::size_t at = 0; at + 46 <= archive.size(); ++at) {
        const std::uint32_t signature = word(at);
        // Local header: size at 22, name length at 26, name at 30. Central header: 24, 28, 46.
        const bool local = signature == 0x04034B50U;
        const bool central = signature == 0x02014B50U;
        if (!local && !central) {
            continue;
        }
        const std::size_t nameLength = half(at + (local ? 26 : 28));
        const std::size_t nameAt = at + (local ? 30 : 46);
        if (nameAt + nameLength <= archive.size() &&
            std::string(archive.begin() + static_cast<std::ptrdiff_t>(nameAt),
                        archive.begin() + static_cast<std::ptrdiff_t>(nameAt + nameLength)) == name) {
            std::memcpy(archive.data() + at + (local ? 22 : 24), &size, 4);
        }
    }
}

}  // namespace sheetlens::testing
