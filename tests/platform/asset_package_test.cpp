// ZIP packages of glTF assets and their cache folder, on packages the tests make.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/desktop/downloads/curl_download_service.h"
#include "platform/portable/asset_packages/zip_asset_package.h"
#include "platform/portable/asset_packages/zip_asset_package_cache.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "platform/storage_layout.h"
#include "support/asset_package_builder.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

using testing::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LocalHttpServer;
namespace testing = ::sheetlens::testing;

// Every channel byte, alpha included, is 200, so the picture is one flat colour. It is encoded by
// a codec of its own, not the fixture's counting one, so making test data does not disturb the
// decode counts.
Bytes Png(int width, int height) {
    Image image{width, height, PixelFormat::Rgba8, {}};
    // Four bytes a pixel: a 4x4 picture takes 64 bytes, the figure the texture caps below are
    // worked out from.
    image.pixels.assign(static_cast<std::size_t>(width * height * 4), 200);
    return PngJpegPictureCodec().EncodePng(image).value();
}

testing::GridModel Grid(int triangles = 8) {
    return {triangles, "Root", Png(4, 4)};
}

// A .gltf named `name` with its buffer and picture as entries beside it.
std::vector<std::pair<std::string, Bytes>> GltfEntries(const std::string& name,
                                                       const testing::GridModel& model) {
    // The two names given to the document are the names of the entries returned below, which is
    // how the text form finds its data. The .gltf must stay the first entry, because a later test
    // rewrites `entries[0]` as the JSON.
    const testing::GltfDocument document = testing::GridGltf(model, name + ".bin", name + ".png");
    return {{name + ".gltf", testing::TextBytes(document.json.dump())},
            {name + ".bin", document.bin},
            {name + ".png", model.texture}};
}

// The desktop codec, counting its decodes.
class CountingCodec final : public PictureCodec {
  public:
    // Counts before it delegates, so a picture that fails to decode is counted as well. Encoding
    // is passed on uncounted.
    Result<Image> Decode(std::span<const std::uint8_t> encoded) const override {
        ++m_decodes;
        return m_codec.Decode(encoded);
    }
    Result<std::vector<std::uint8_t>> EncodePng(const Image& image) const override {
        return m_codec.EncodePng(image);
    }
    Result<std::vector<std::uint8_t>> EncodePngRgb(const Image& image) const override {
        return m_codec.EncodePngRgb(image);
    }
    Result<std::vector<std::uint8_t>> EncodeJpeg(const Image& image, int quality) const override {
        return m_codec.EncodeJpeg(image, quality);
    }
    Result<Image> CompressDxt1(const Image& image) const override { return m_codec.CompressDxt1(image); }

    int Decodes() const { return m_decodes; }

  private:
    PngJpegPictureCodec m_codec;
    // Mutable because `Decode` is const in the interface. It is a plain int without a lock, so the
    // count holds only while decodes and readings of it do not overlap on different threads.
    mutable int m_decodes = 0;
};

class AssetPackageTest : public ::testing::Test {
  protected:
    // Takes the archive by value and moves it on, so callers that pass an archive out of a const
    // case table hand over a copy and the table stays usable.
    Result<std::shared_ptr<ZipAssetPackage>> Open(Bytes archive, const AssetPackageLimits& limits = {}) {
        return ZipAssetPackage::Open(std::move(archive), m_codec, limits);
    }
    // The error of reading `asset` from the archive, empty when it loads.
    std::string LoadError(Bytes archive, const std::string& asset, const AssetPackageLimits& limits = {}) {
        // An archive can be refused here or later in `LoadAsset`. Whichever error comes first is
        // returned, so a caller of this helper cannot tell which of the two stages refused.
        auto package = Open(std::move(archive), limits);
        if (!package) {
            return package.error();
        }
        auto loaded = package.value()->LoadAsset(asset);
        if (!loaded) {
            return loaded.error();
        }
        // A load can succeed and still give null, which means that the package has no asset of
        // that name. Without this text a mistyped name would look like a good load, because the
        // empty string stands for success.
        return *loaded ? "" : "no asset";
    }

    // GoogleTest builds a new fixture for each test, so the count starts at zero and a test may
    // expect an exact number of decodes. Packages have to decode through this very object for the
    // count to mean anything.
    CountingCodec m_codec;
};

// Checks the model the builder describes, whichever container it came in. The ASSERT lines return
// from this helper alone: the calling test carries on after a failure here.
void ExpectGrid(const Asset& asset, std::size_t triangles) {
    const AssetModel* model = asset.Model();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->nodes.size(), 2U);
    // Roots, children, meshes and materials are indices into the model's own vectors: node 0 is
    // the root and names node 1 as its child.
    EXPECT_THAT(model->roots, ElementsAre(0));
    EXPECT_EQ(model->nodes[0].name, "Root");
    EXPECT_THAT(model->nodes[0].children, ElementsAre(1));
    EXPECT_EQ(model->nodes[0].translation, glm::vec3(0, 0.5F, 0));
    const AssetNode& grid = model->nodes[1];
    EXPECT_EQ(grid.name, "Grid");
    EXPECT_EQ(grid.mesh, 0);
    EXPECT_EQ(grid.scale, glm::vec3(2));
    // Only the size of the turn is compared, not its axis, and with a tolerance because it comes
    // back from a float quaternion.
    EXPECT_NEAR(glm::degrees(glm::angle(grid.rotation)), 90, 0.01);

    ASSERT_EQ(model->meshes.size(), 1U);
    ASSERT_EQ(model->meshes[0].primitives.size(), 1U);
    const AssetPrimitive& primitive = model->meshes[0].primitives[0];
    // Three indices a triangle, so 8 triangles give 24 and 50 give 150. Normals and texture
    // coordinates run parallel to the positions, one of each per vertex, hence the equal sizes
    // below.
    EXPECT_EQ(primitive.indices.size(), triangles * 3);
    EXPECT_EQ(primitive.normals.size(), primitive.positions.size());
    EXPECT_EQ(primitive.texCoords.size(), primitive.positions.size());
    EXPECT_EQ(primitive.material, 0);

    ASSERT_EQ(model->materials.size(), 1U);
    // The factor, alpha mode and cutoff all differ from the glTF defaults of white, opaque and
    // 0.5, so a reader that skipped one of these fields would fail here.
    EXPECT_EQ(model->materials[0].baseColorFactor, glm::vec4(1, 0.5F, 0.25F, 1));
    EXPECT_EQ(model->materials[0].baseColorTexture, 0);
    EXPECT_EQ(model->materials[0].alphaMode, AssetAlphaMode::Mask);
    EXPECT_FLOAT_EQ(model->materials[0].alphaCutoff, 0.25F);
    ASSERT_EQ(model->textures.size(), 1U);
    EXPECT_EQ(model->textures[0].width, 4);
    // 4 x 4 pixels of 4 bytes: the model holds decoded pixels, not the PNG's bytes.
    EXPECT_EQ(model->textures[0].pixels.size(), 4U * 4U * 4U);
}

TEST_F(AssetPackageTest, ReadsABinaryAndATextAssetWithTheirNodesMeshesMaterialsAndTextures) {
    auto entries = GltfEntries("Reef", Grid(8));
    // The two assets differ in triangle count, 8 against 50, so a package that mixed up their data
    // would fail `ExpectGrid`.
    entries.emplace_back("Whale.glb", testing::GridGlb(Grid(50)));
    entries.emplace_back("docs/readme.txt", testing::TextBytes("not an asset"));
    auto package = Open(testing::ZipArchive(entries));
    ASSERT_TRUE(package) << package.error();
    // Names come without their extension, and the .bin, .png and .txt entries are not assets. The
    // order of the entries and the alphabetical order agree here, so the test does not tell one
    // from the other.
    EXPECT_THAT(package.value()->AssetNames(), ElementsAre("Reef", "Whale"));

    auto whale = package.value()->LoadAsset("Whale");
    ASSERT_TRUE(whale) << whale.error();
    ASSERT_NE(*whale, nullptr);
    EXPECT_EQ((*whale)->Name(), "Whale");
    ExpectGrid(**whale, 50);
    auto reef = package.value()->LoadAsset("Reef");
    ASSERT_TRUE(reef) << reef.error();
    ASSERT_NE(*reef, nullptr);
    ExpectGrid(**reef, 8);

    auto missing = package.value()->LoadAsset("whale");  // names are exact
    // An unknown name is a successful load of null, while the empty name below is an error.
    // Callers have to check both the result and the pointer.
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, nullptr);
    EXPECT_FALSE(package.value()->LoadAsset(""));
    package.value()->Unload();
    // After unloading, a name that loaded before gives an error rather than null, so an unloaded
    // package is not mistaken for one without the asset.
    EXPECT_FALSE(package.value()->LoadAsset("Whale"));
    EXPECT_NE((*whale)->Model(), nullptr);  // assets outlive the package's data
}

TEST_F(AssetPackageTest, RefusesHostileArchives) {
    const Bytes glb = testing::GridGlb(Grid());
    std::vector<std::pair<std::string, Bytes>> many;
    // The entries are empty, which keeps the archive small and leaves their number as the reason
    // to refuse it. The expected message quotes that number, so the two must change together.
    for (int i = 0; i < 100000; ++i) {
        many.emplace_back("e" + std::to_string(i), Bytes{});
    }
    Bytes claimsFourGigabytes = testing::ZipArchive({{"Model.glb", glb}});
    // The declared size is 4,294,967,280 bytes while the data stays as small as it was, so the
    // refusal has to come from the declared size, before anything is unpacked.
    testing::DeclareUnpackedSize(claimsFourGigabytes, "Model.glb", 0xFFFFFFF0U);
    Bytes claimsLess = testing::ZipArchive({{"Model.glb", glb}});
    // A claim of 100 bytes is far too small to meet a size cap, so the mismatch can show only when
    // the entry is compared with what it really unpacks to.
    testing::DeclareUnpackedSize(claimsLess, "Model.glb", 100);

    // Each of these must fail in `Open`, before an asset is asked for. The error text is checked
    // too, so that a case refused for an unrelated reason does not pass.
    const struct {
        const char* what;
        Bytes archive;
        const char* error;
    } cases[] = {
        {"climbing name", testing::ZipArchive({{"../Model.glb", glb}}), "is refused"},
        {"climbing inside", testing::ZipArchive({{"a/../../Model.glb", glb}}), "is refused"},
        {"absolute name", testing::ZipArchive({{"/tmp/Model.glb", glb}}), "is refused"},
        {"backslash", testing::ZipArchive({{"..\\Model.glb", glb}}), "is refused"},
        {"4 GB entry", claimsFourGigabytes, "unpack to more than"},
        {"100,000 entries", testing::ZipArchive(many), "100000 entries is more than"},
        {"not a zip", testing::TextBytes("PK but not really"), "not a ZIP archive"},
        {"empty", Bytes{}, "empty"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        auto package = Open(test.archive);
        ASSERT_FALSE(package);
        EXPECT_THAT(package.error(), HasSubstr(test.error));
    }
    // Kept out of the table because this archive need not fail on opening: `LoadError` accepts the
    // refusal from either stage.
    EXPECT_THAT(LoadError(claimsLess, "Model"), HasSubstr("damaged"));
}

TEST_F(AssetPackageTest, RefusesAssetsWhoseDataDoesNotHoldTogether) {
    const testing::GridModel model = Grid();
    using Json = nlohmann::json;
    // Starts from a good document each time and changes its JSON before packing, so the one change
    // is what gets refused. The empty names keep the buffer and the picture inside the .glb.
    auto broken = [&](const std::function<void(Json&)>& change) {
        testing::GltfDocument document = testing::GridGltf(model, "", "");
        change(document.json);
        return testing::ZipArchive({{"Model.glb", testing::Glb(document)}});
    };
    // The same for the text form, whose buffer and picture are separate entries. Its JSON is
    // parsed back from the first entry, changed and stored again.
    auto brokenGltf = [&](const std::function<void(Json&)>& change) {
        auto entries = GltfEntries("Model", model);
        Json json = Json::parse(std::string(entries[0].second.begin(), entries[0].second.end()));
        change(json);
        entries[0].second = testing::TextBytes(json.dump());
        // An entry of this name really exists at the top of the archive. A reader that merely
        // dropped the "../" from the changed buffer address would find it, so the refusal has to
        // rest on the path itself.
        entries.emplace_back("secret.bin", Bytes(4096, 1));
        return testing::ZipArchive(entries);
    };
    Bytes hugePng = Png(4, 4);
    // A PNG starts with an 8-byte signature, a 4-byte length and a 4-byte type, so its width is at
    // bytes 16 to 19, high byte first: 0x000186A0 is 100000. The height stays 4, hence "100000x4"
    // in the expected error. The header's checksum no longer matches, so the size has to be judged
    // before the picture is decoded.
    hugePng[16] = 0x00, hugePng[17] = 0x01, hugePng[18] = 0x86, hugePng[19] = 0xA0;  // width 100000
    testing::GridModel hugeTexture = model;
    hugeTexture.texture = hugePng;

    // The error texts tell the checks apart, so each case shows that its own check caught it and
    // not a later one that happened to fail as well.
    const struct {
        const char* what;
        Bytes archive;
        const char* error;
    } cases[] = {
        {"accessor past its view", broken([](Json& j) { j["accessors"][0]["count"] = 100000; }),
         "reads past"},
        {"accessor offset past its view", broken([](Json& j) { j["accessors"][3]["byteOffset"] = 1 << 30; }),
         "reads past"},
        {"accessor of no view", broken([](Json& j) { j["accessors"][1]["bufferView"] = 99; }),
         "no buffer view"},
        {"positions as integers", broken([](Json& j) { j["accessors"][0]["componentType"] = 5125; }),
         "wrong kind"},
        {"primitive of no accessor", broken([](Json& j) { j["meshes"][0]["primitives"][0]["indices"] = 42; }),
         "accessor"},
        {"index past the vertices", broken([](Json& j) {
             // The first three accessors are cut alike to 3 elements, so they still agree with
             // each other. The indices are left as they were made for the grid's 9 vertices, and
             // so name vertices beyond number 2.
             for (int i : {0, 1, 2}) {
                 j["accessors"][i]["count"] = 3;
             }
         }),
         "names vertex"},
        {"view outside its buffer", broken([](Json& j) { j["bufferViews"][4]["byteOffset"] = 1 << 20; }),
         "lies outside its buffer"},
        {"node of no mesh", broken([](Json& j) { j["nodes"][1]["mesh"] = 5; }), "does not exist"},
        {"node that is its own child", broken([](Json& j) { j["nodes"][1]["children"] = {1}; }),
         "not a tree"},
        {"two parents", broken([](Json& j) {
             // Node 0 already has node 1 as its child. The node added here names it again, which
             // gives it two parents without making a cycle.
             j["nodes"].push_back({{"children", {1}}});
         }),
         "not a tree"},
        {"material of no texture",
         broken([](Json& j) { j["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"] = 3; }),
         "does not exist"},
        {"texture larger than allowed", testing::ZipArchive({{"Model.glb", testing::GridGlb(hugeTexture)}}),
         "100000x4 is larger"},
        {"buffer outside the archive", brokenGltf([](Json& j) { j["buffers"][0]["uri"] = "../secret.bin"; }),
         "not valid glTF"},
        {"absolute buffer", brokenGltf([](Json& j) { j["buffers"][0]["uri"] = "/etc/passwd"; }),
         "not valid glTF"},
        {"remote picture", brokenGltf([](Json& j) { j["images"][0]["uri"] = "http://127.0.0.1:1/x.png"; }),
         "is not a file of the package"},
        {"picture in a folder", brokenGltf([](Json& j) { j["images"][0]["uri"] = "docs/Model.png"; }),
         "is not a file of the package"},
        {"not JSON", testing::ZipArchive({{"Model.gltf", testing::TextBytes("{\"asset\":")}}), "not"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_THAT(LoadError(test.archive, "Model"), HasSubstr(test.error));
    }
}

TEST_F(AssetPackageTest, ReadsEachTexturesSamplerAndFillsInWhatItLeavesOut) {
    using Json = nlohmann::json;
    using F = TextureFilter;
    using W = TextureWrap;
    // Without a sampler glTF asks for repeating and leaves the filters to the renderer.
    const TextureSampler unset{F::Linear, F::LinearMipmapLinear, W::Repeat, W::Repeat};
    // A field that a sampler leaves out must take its value from `unset`. With only minFilter 9985
    // and wrapS 10497 given, for example, the result is still linear magnification and a repeating
    // wrapT.
    const struct {
        const char* what;
        Json sampler;  // null: the texture names none
        TextureSampler expected;
    } cases[] = {
        {"none", nullptr, unset},
        {"empty", Json::object(), unset},
        {"every field",
         {{"magFilter", 9728}, {"minFilter", 9984}, {"wrapS", 33648}, {"wrapT", 33071}},
         {F::Nearest, F::NearestMipmapNearest, W::MirroredRepeat, W::ClampToEdge}},
        {"other mipmap filters",
         {{"minFilter", 9985}, {"wrapS", 10497}},
         {F::Linear, F::LinearMipmapNearest, W::Repeat, W::Repeat}},
        {"linear then nearest",
         {{"magFilter", 9729}, {"minFilter", 9986}},
         {F::Linear, F::NearestMipmapLinear, W::Repeat, W::Repeat}},
        {"values glTF does not know",
         {{"magFilter", 1}, {"minFilter", 2}, {"wrapS", 3}, {"wrapT", 4}},
         unset},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        testing::GltfDocument document = testing::GridGltf(Grid(), "", "");
        // Null leaves the texture without a sampler index, while an empty object adds a sampler
        // that has no fields. The two reach the defaults by different paths, so both are tried.
        if (!test.sampler.is_null()) {
            document.json["samplers"] = Json::array({test.sampler});
            document.json["textures"][0]["sampler"] = 0;
        }
        auto package = Open(testing::ZipArchive({{"Model.glb", testing::Glb(document)}}));
        ASSERT_TRUE(package) << package.error();
        auto asset = package.value()->LoadAsset("Model");
        ASSERT_TRUE(asset && *asset != nullptr);
        const AssetModel* model = (*asset)->Model();
        // A texture gets a sampler in the model even when the document has none, so samplers can
        // be looked up by the texture's index.
        ASSERT_EQ(model->samplers.size(), 1U);
        EXPECT_EQ(model->samplers[0], test.expected);
        // The texture the renderer draws carries it.
        const ModelGeometry* geometry = (*asset)->MeshGeometry(0);
        // The geometry is checked apart from the model because it holds a texture of its own, and
        // a sampler lost on the way there would not show in `model->samplers`.
        ASSERT_TRUE(geometry != nullptr && !geometry->parts.empty() && geometry->parts[0].baseColorTexture);
        EXPECT_EQ(geometry->parts[0].baseColorTexture->sampler, test.expected);
    }

    testing::GltfDocument missing = testing::GridGltf(Grid(), "", "");
    // The document has no sampler 3. Unknown values inside a sampler fall back to the defaults,
    // but an index that leads nowhere refuses the asset.
    missing.json["textures"][0]["sampler"] = 3;
    EXPECT_THAT(LoadError(testing::ZipArchive({{"Model.glb", testing::Glb(missing)}}), "Model"),
                HasSubstr("sampler 3"));
}

// Textures on one picture share its decoded copy while they share a sampler; another sampler gets a copy
// of its own, so that each keeps how it is sampled.
TEST_F(AssetPackageTest, TexturesOfOnePictureShareItPerSampler) {
    using Json = nlohmann::json;
    testing::GltfDocument document = testing::GridGltf(Grid(), "", "");
    document.json["samplers"] = Json::array({{{"wrapS", 33071}, {"wrapT", 33071}}, {{"wrapS", 33648}}});
    // The third texture repeats the picture and sampler of the first, so three glTF textures
    // become two in the model.
    document.json["textures"] = Json::array(
        {{{"source", 0}, {"sampler", 0}}, {{"source", 0}, {"sampler", 1}}, {{"source", 0}, {"sampler", 0}}});
    // Points the material at the mirrored texture. If pictures were shared without regard to the
    // sampler, it would get the copy made for texture 0, which clamps.
    document.json["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"] = 1;
    auto package = Open(testing::ZipArchive({{"Model.glb", testing::Glb(document)}}));
    ASSERT_TRUE(package) << package.error();
    auto asset = package.value()->LoadAsset("Model");
    ASSERT_TRUE(asset && *asset != nullptr);
    const AssetModel* model = (*asset)->Model();
    ASSERT_EQ(model->textures.size(), 2U);
    ASSERT_EQ(model->samplers.size(), 2U);
    EXPECT_EQ(model->samplers[0].wrapS, TextureWrap::ClampToEdge);
    EXPECT_EQ(model->samplers[1].wrapS, TextureWrap::MirroredRepeat);
    const ModelGeometry* geometry = (*asset)->MeshGeometry(0);
    ASSERT_TRUE(geometry != nullptr && !geometry->parts.empty() && geometry->parts[0].baseColorTexture);
    EXPECT_EQ(geometry->parts[0].baseColorTexture->sampler.wrapS, TextureWrap::MirroredRepeat);
}

TEST_F(AssetPackageTest, RefusesGltfNestedTooDeepBeforeReadingIt) {
    const std::string deep = testing::NestedExtrasGltf(300000);
    testing::GltfDocument deepGlb;
    deepGlb.json = nlohmann::json::object();
    // Built for its first 12 bytes alone, the .glb header of magic, version and total length. The
    // JSON chunk is then put together by hand, since the text is to go in exactly as it is.
    const Bytes emptyGlb = testing::Glb(deepGlb);
    // The same .glb with the deep text as its JSON chunk.
    Bytes glb(emptyGlb.begin(), emptyGlb.begin() + 12);
    Bytes json = testing::TextBytes(deep);
    // The .glb format wants chunks to be a multiple of 4 bytes long and pads JSON with spaces.
    // This has to come before the length is written, because the chunk length includes the
    // padding.
    while (json.size() % 4 != 0) {
        json.push_back(' ');
    }
    // Appends the four bytes as they lie in memory. The .glb format is little-endian, so this
    // gives the right file on little-endian machines.
    const auto word = [&](std::uint32_t value) {
        glb.insert(glb.end(), reinterpret_cast<const std::uint8_t*>(&value),
                   reinterpret_cast<const std::uint8_t*>(&value) + 4);
    };
    word(static_cast<std::uint32_t>(json.size()));
    word(0x4E4F534AU);
    glb.insert(glb.end(), json.begin(), json.end());
    // The header's total length, at byte 8, covers the whole file. It still holds the length of
    // the empty document, so it is overwritten once the last byte has been added.
    const auto length = static_cast<std::uint32_t>(glb.size());
    std::memcpy(glb.data() + 8, &length, 4);

    // The document itself adds two levels around the nested part, so 63 gives 65 levels, one too
    // many, and 62 gives the 64 still allowed. In the case with closers in front, a counter
    // allowed to go negative would fall to -300000 and end near zero. In the string case, a
    // scanner that ignored quotes or the escaped quote would count 1000 levels.
    const struct {
        const char* what;
        Bytes archive;
        const char* error;
    } cases[] = {
        {".gltf nested 300,000 deep", testing::ZipArchive({{"Model.gltf", testing::TextBytes(deep)}}),
         "nests arrays and objects deeper than 64 levels"},
        {".glb nested 300,000 deep", testing::ZipArchive({{"Model.glb", glb}}),
         "nests arrays and objects deeper than 64 levels"},
        {"65 deep", testing::ZipArchive({{"Model.gltf", testing::TextBytes(testing::NestedExtrasGltf(63))}}),
         "deeper than 64"},
        {"64 deep", testing::ZipArchive({{"Model.gltf", testing::TextBytes(testing::NestedExtrasGltf(62))}}),
         ""},
        {"closers in front do not hide the depth",
         testing::ZipArchive({{"Model.gltf", testing::TextBytes(std::string(300000, ']') + deep)}}),
         "deeper than 64"},
        {"brackets in strings are text",
         testing::ZipArchive(
             {{"Model.gltf", testing::TextBytes(R"({"asset": {"version": "2.0", "extras": ")" +
                                                std::string(1000, '[') + R"(\"]"}})")}}),
         ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string error = LoadError(test.archive, "Model");
        // An empty expectation needs an exact comparison, because `HasSubstr` of an empty text
        // matches any error.
        if (*test.error == '\0') {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_THAT(error, HasSubstr(test.error));
        }
    }
}

// Pictures and buffers that many textures and primitives name again and again: the caps are reached
// before the memory is taken, whatever the archive's own size.
TEST_F(AssetPackageTest, RefusesAssetsWhoseTexturesOrGeometryPassTheirCaps) {
    using Json = nlohmann::json;
    const testing::GridModel grid = Grid();  // one 4x4 picture: 64 bytes decoded
    auto glb = [&](const std::function<void(Json&)>& change) {
        testing::GltfDocument document = testing::GridGltf(grid, "", "");
        change(document.json);
        return testing::ZipArchive({{"Model.glb", testing::Glb(document)}});
    };
    // 100 images on the one picture's bytes, a texture each.
    const Bytes pictureCopies = glb([](Json& j) {
        // Image 0 and texture 0 exist already, so 99 more of each make 100. The images are
        // separate entries that refer to the same bytes, so counting distinct images does not
        // merge them, and each would take its own 64 bytes.
        for (int i = 1; i < 100; ++i) {
            j["images"].push_back(j["images"][0]);
            j["textures"].push_back({{"source", i}});
        }
    });
    AssetPackageLimits threePictures;
    // Room for exactly three pictures, 192 bytes. The fourth has to be refused before it is
    // decoded, which is why the case allows three decodes.
    threePictures.maxTextureBytes = 3 * 64;
    // A primitive of 30 unindexed vertices copies 30 * (12 + 4) bytes.
    AssetPackageLimits threePrimitives;
    // That is 1440 bytes. Three primitives fill it exactly and must still load, so the cap is
    // inclusive; the fourth goes over it.
    threePrimitives.maxGeometryBytes = 3 * 30 * 16;

    const struct {
        const char* what;
        Bytes archive;
        AssetPackageLimits limits;
        const char* error;
        int maxDecodes;
    } cases[] = {
        {"100 pictures of one entry", pictureCopies, threePictures,
         "its textures decode to more than the 192 bytes an asset may take", 3},
        {"100 primitives of one buffer",
         testing::ZipArchive({{"Model.glb", testing::SharedBufferGlb(30, 100)}}), threePrimitives,
         "its meshes copy to more than the 1440 bytes of vertices and indices an asset may take", 0},
        {"3 primitives of one buffer", testing::ZipArchive({{"Model.glb", testing::SharedBufferGlb(30, 3)}}),
         threePrimitives, "", 0},
        {"the grid's geometry counts its normals, uvs and indices",
         testing::ZipArchive({{"Model.glb", testing::GridGlb(grid)}}),
         [] {
             AssetPackageLimits limits;
             // 288 bytes of vertices and 96 of indices make 384, and the cap is one less. If
             // normals or texture coordinates were left out of the sum, the mesh would fit and
             // load, so the failure at the indices shows that the parts before them were counted.
             limits.maxGeometryBytes = 9 * (12 + 12 + 8) + 24 * 4 - 1;  // 9 vertices, 8 triangles
             return limits;
         }(),
         "at the indices of mesh \"GridMesh\"", 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // The codec is shared by the cases of this loop, so each one is measured by the difference
        // and not by the running total.
        const int decodesBefore = m_codec.Decodes();
        const std::string error = LoadError(test.archive, "Model", test.limits);
        if (*test.error == '\0') {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_THAT(error, HasSubstr(test.error));
        }
        EXPECT_LE(m_codec.Decodes() - decodesBefore, test.maxDecodes) << "decoded past the cap";
    }
}

TEST_F(AssetPackageTest, DecodesEachPictureOnceHoweverManyTexturesUseIt) {
    using Json = nlohmann::json;
    testing::GltfDocument document = testing::GridGltf(Grid(), "", "");
    Json& j = document.json;
    // A second picture, then 100 textures taking the two in turn, and a material on each.
    const Bytes second = Png(2, 2);
    // The second picture goes at the end of the buffer, so the offsets already in the document
    // stay right. Its own offset is the new size less its length.
    document.bin.insert(document.bin.end(), second.begin(), second.end());
    j["bufferViews"].push_back(
        {{"buffer", 0}, {"byteOffset", document.bin.size() - second.size()}, {"byteLength", second.size()}});
    // The declared buffer length has to grow with the data, or the new view would lie outside its
    // buffer and be refused.
    j["buffers"][0]["byteLength"] = document.bin.size();
    j["images"].push_back({{"bufferView", j["bufferViews"].size() - 1}, {"mimeType", "image/png"}});
    // The document's own texture and material are replaced, not added to. The mesh's material 0
    // still exists in the new list.
    j["textures"] = Json::array();
    j["materials"] = Json::array();
    for (int i = 0; i < 100; ++i) {
        j["textures"].push_back({{"source", i % 2}});
        j["materials"].push_back({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", i}}}}}});
    }
    // Room for the two pictures once each, not for a copy per texture.
    AssetPackageLimits twoPictures;
    // 64 bytes for the 4x4 picture and 16 for the 2x2 one, 80 in all. A copy for each texture
    // would need 50 x 64 + 50 x 16 = 4000.
    twoPictures.maxTextureBytes = 4 * 4 * 4 + 2 * 2 * 4;
    auto package = Open(testing::ZipArchive({{"Model.glb", testing::Glb(document)}}), twoPictures);
    ASSERT_TRUE(package) << package.error();

    auto asset = package.value()->LoadAsset("Model");
    ASSERT_TRUE(asset) << asset.error();
    ASSERT_NE(*asset, nullptr);
    EXPECT_EQ(m_codec.Decodes(), 2);
    const AssetModel& model = *(*asset)->Model();
    ASSERT_EQ(model.textures.size(), 2U);
    EXPECT_EQ(model.textures[0].width, 4);
    EXPECT_EQ(model.textures[1].width, 2);
    ASSERT_EQ(model.materials.size(), 100U);
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
        // Each material named its own texture, and sharing has to rewrite that index: material 7
        // named texture 7, which shows picture 1, so it ends at texture 1.
        EXPECT_EQ(model.materials[i].baseColorTexture, static_cast<int>(i % 2)) << "material " << i;
    }
}

// ---- The cache folder ----

class AssetPackageCacheTest : public AssetPackageTest {
  protected:
    // Nothing moves on unless both services are pumped, so the wait does that itself. It gives up
    // after 2000 rounds of at least a millisecond each. A load that is still running is reported
    // as a failure and returned all the same, since a function with a result cannot use ASSERT.
    std::unique_ptr<AssetPackageLoad> LoadAndWait(ZipAssetPackageCache& cache, const std::string& url) {
        auto load = cache.LoadFromCacheOrDownload(url, 1);
        for (int i = 0; i < 2000 && !load->IsDone(); ++i) {
            // The downloads are pumped first, so that a transfer finished in this round can be
            // picked up by the cache in the same round.
            m_downloads.Pump();
            cache.Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(load->IsDone());
        return load;
    }
    // Lists whatever is in the folder, so a leftover partial download would show too. A folder
    // that does not exist counts as empty, because the directory iterator would throw on it. The
    // order is unspecified, which does not matter to tests that expect one name or none.
    std::vector<std::string> FilesInCache() const {
        std::vector<std::string> names;
        if (std::filesystem::exists(m_folder)) {
            for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    // Static because it runs while `m_downloads` is being constructed. It lowers the limit for
    // packages alone and leaves the other kinds of download at their defaults.
    static CurlDownloadSettings PackagesCapped() {
        CurlDownloadSettings settings;
        settings.limits.For(DownloadKind::Package).maxBytes = kPackageCap;
        return settings;
    }
    // 262144 bytes, the number that the error for a too large package quotes.
    static constexpr std::uint64_t kPackageCap = 256 * 1024;

    // Declared first and therefore destroyed last: the folder path below is built from it, and the
    // directory outlives the server and the downloads.
    testing::TempDir m_dir;
    std::string m_folder = (m_dir.path() / "asset-packages").string();
    // Before the downloads, which close their connections first when the test ends.
    LocalHttpServer m_server;
    CurlDownloadService m_downloads{PackagesCapped()};
};

TEST_F(AssetPackageCacheTest, DownloadsAPackageOnceAndLoadsItFromTheFolderWithoutTheServer) {
    const std::string url = m_server.Url("/packages/android/Whale");
    {
        const Bytes archive = testing::ZipArchive({{"Whale.glb", testing::GridGlb(Grid())}});
        m_server.ServeBody("/packages/android/Whale", std::string(archive.begin(), archive.end()));
        // This cache lives in its own block and is gone before the second one is made, so nothing
        // it held in memory can help the later load.
        ZipAssetPackageCache cache(m_folder, m_downloads, m_codec);
        EXPECT_FALSE(cache.IsCached(url, 1));
        auto load = LoadAndWait(cache, url);
        ASSERT_TRUE(load->Succeeded()) << load->ErrorText();
        EXPECT_FLOAT_EQ(load->Progress(), 1);
        auto whale = load->Package()->LoadAsset("Whale");
        ASSERT_TRUE(whale && *whale);
        EXPECT_TRUE(cache.IsCached(url, 1));
        // The version is part of what identifies a cached package: the same address with version 2
        // counts as not cached.
        EXPECT_FALSE(cache.IsCached(url, 2));
    }
    // Exactly one file under its final name, so no partial download is left beside it.
    EXPECT_THAT(FilesInCache(), ElementsAre(AssetPackageCacheName(url, 1)));

    // Another run, the package gone from the server.
    m_server.Clear("/packages/android/Whale");
    // A new cache on the same folder. The server no longer has the package, so this load can
    // succeed only from the file.
    ZipAssetPackageCache cache(m_folder, m_downloads, m_codec);
    auto load = LoadAndWait(cache, url);
    ASSERT_TRUE(load->Succeeded()) << load->ErrorText();
    auto whale = load->Package()->LoadAsset("Whale");
    ASSERT_TRUE(whale && *whale);
    ExpectGrid(**whale, 8);
}

TEST_F(AssetPackageCacheTest, KeepsNothingOfAFailedOrBrokenDownload) {
    LocalHttpServer& server = m_server;
    // Puts the bytes on the server and returns their address, so a case can be set up inside the
    // table. The "missing" case takes an address without serving anything there, which gives the
    // 404.
    auto serve = [&](const std::string& path, const Bytes& bytes) {
        server.ServeBody(path, std::string(bytes.begin(), bytes.end()));
        return server.Url(path);
    };
    testing::GltfDocument badAccessor = testing::GridGltf(Grid(), "", "");
    // The archive itself is sound and only its asset is bad. The load must fail all the same, so
    // assets are checked before a package is kept and not when one is first asked for.
    badAccessor.json["accessors"][0]["count"] = 1 << 24;
    const struct {
        const char* what;
        std::string url;
        const char* error;
    } cases[] = {
        {"zip slip", serve("/slip", testing::ZipArchive({{"../Model.glb", testing::GridGlb(Grid())}})),
         "refused"},
        {"bad accessor", serve("/accessor", testing::ZipArchive({{"Model.glb", testing::Glb(badAccessor)}})),
         "reads past"},
        {"not a package", serve("/text", testing::TextBytes("hello")), "not a ZIP archive"},
        // Used to overflow the stack while the package was checked, leaving its ".part" for the next
        // sighting to fetch and crash on again.
        {"nested 300,000 deep",
         serve("/deep",
               testing::ZipArchive({{"Model.gltf", testing::TextBytes(testing::NestedExtrasGltf(300000))}})),
         "deeper than 64 levels"},
        {"missing", server.Url("/missing"), "404"},
        // Under the cap of other downloads, over the one of packages.
        {"over the cap", serve("/huge", Bytes(kPackageCap + 1, 'x')),
         "over the 262144-byte limit for packages"},
    };
    ZipAssetPackageCache cache(m_folder, m_downloads, m_codec);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        auto load = LoadAndWait(cache, test.url);
        ASSERT_TRUE(load->Failed());
        EXPECT_THAT(load->ErrorText(), HasSubstr(test.error));
        EXPECT_EQ(load->Package(), nullptr);
        EXPECT_FALSE(cache.IsCached(test.url, 1));
    }
    // Looked at once after the last case, so a file left by any of them would show here, partial
    // downloads included.
    EXPECT_THAT(FilesInCache(), IsEmpty());
}

TEST_F(AssetPackageCacheTest, APackageDamagedInTheFolderFailsOnceAndIsFetchedAgain) {
    const Bytes archive = testing::ZipArchive({{"Whale.glb", testing::GridGlb(Grid())}});
    m_server.ServeBody("/Whale", std::string(archive.begin(), archive.end()));
    const std::string url = m_server.Url("/Whale");
    ZipAssetPackageCache cache(m_folder, m_downloads, m_codec);
    ASSERT_TRUE(LoadAndWait(cache, url)->Succeeded());
    // The temporary stream is closed at the end of this statement, so the damage is in the file
    // before the next load reads it.
    std::ofstream(cache.PathFor(url, 1), std::ios::trunc) << "damaged";

    // A damaged file is reported as a failure, not silently replaced, but it is also dropped from
    // the folder. That is why the load after it goes to the server again and succeeds.
    EXPECT_TRUE(LoadAndWait(cache, url)->Failed());
    EXPECT_FALSE(cache.IsCached(url, 1));
    EXPECT_TRUE(LoadAndWait(cache, url)->Succeeded());
}

}  // namespace
}  // namespace sheetlens
