// Package models' materials drawn by the GL renderer as glTF defines them: the sampler's wrap modes and
// filters, mip levels where the sampler reads them, texture coordinates with (0, 0) at the picture's
// top-left, and the base colour factor times the texture. The packages are made here: a square facing
// the viewer whose texture coordinates run 0..N over a picture with a different colour in each corner.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>
#include <nlohmann/json.hpp>

#include "platform/desktop/gl/egl_offscreen.h"
#include "platform/portable/asset_packages/zip_asset_package.h"
#include "platform/portable/codecs/png_jpeg_picture_codec.h"
#include "support/asset_package_builder.h"

namespace sheetlens {
namespace {

namespace testing = ::sheetlens::testing;
using Rgba = std::array<int, 4>;

constexpr int kScreen = 144;
// The square spans x and y -1..1; the view shows -1.2..1.2, so the square covers pixels 12 to 132.
constexpr float kView = 1.2F;
constexpr float kSquareFrom = kScreen * (1 - 1 / kView) / 2;
constexpr float kSquareSize = kScreen / kView;

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

Image Picture(int side, const std::function<Rgba(int x, int y)>& colour) {
    Image image{side, side, PixelFormat::Rgba8, {}};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            for (const int c : colour(x, y)) {
                image.pixels.push_back(static_cast<std::uint8_t>(c));
            }
        }
    }
    return image;
}

// 8 x 8: red top-left, green top-right, blue bottom-left, white bottom-right (rows from the top).
Image Corners() {
    return Picture(8,
                   [](int x, int y) { return y < 4 ? (x < 4 ? kRed : kGreen) : (x < 4 ? kBlue : kWhite); });
}

// Black and white texels, one each: grey from afar, where mip levels average them.
Image Checks() {
    return Picture(64, [](int x, int y) { return (x + y) % 2 == 0 ? Rgba{0, 0, 0, 255} : kWhite; });
}

template <class T>
void Append(testing::Bytes& bin, const std::vector<T>& values) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
    bin.insert(bin.end(), bytes, bytes + values.size() * sizeof(T));
}

// A .glb of the square "Square" in glTF's own terms: in the xy plane facing +z, its top-left corner
// (-1, 1) at texture coordinate (0, 0) and its bottom-right at (repeats, repeats).
testing::Bytes SquarePackage(const Image& picture, float repeats, const nlohmann::json& sampler,
                             const std::vector<float>& factor) {
    const std::vector<float> positions{-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    const std::vector<float> normals{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const std::vector<float> uvs{0, repeats, repeats, repeats, repeats, 0, 0, 0};
    const std::vector<std::uint32_t> indices{0, 1, 2, 0, 2, 3};
    const testing::Bytes png = PngJpegPictureCodec().EncodePng(picture).value();
    testing::GltfDocument document;
    nlohmann::json views = nlohmann::json::array();
    const auto view = [&](auto&& append) {
        while (document.bin.size() % 4 != 0) {
            document.bin.push_back(0);
        }
        const std::size_t offset = document.bin.size();
        append();
        views.push_back(
            {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", document.bin.size() - offset}});
        return views.size() - 1;
    };
    const auto positionView = view([&] { Append(document.bin, positions); });
    const auto normalView = view([&] { Append(document.bin, normals); });
    const auto uvView = view([&] { Append(document.bin, uvs); });
    const auto indexView = view([&] { Append(document.bin, indices); });
    const auto imageView = view([&] { document.bin.insert(document.bin.end(), png.begin(), png.end()); });
    while (document.bin.size() % 4 != 0) {
        document.bin.push_back(0);
    }
    nlohmann::json texture = {{"source", 0}};
    if (!sampler.is_null()) {
        texture["sampler"] = 0;
    }
    document.json = {
        {"asset", {{"version", "2.0"}}},
        {"scene", 0},
        {"scenes", {{{"nodes", {0}}}}},
        {"nodes", {{{"name", "Square"}, {"mesh", 0}}}},
        {"meshes",
         {{{"primitives",
            {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
              {"indices", 3},
              {"material", 0}}}}}}},
        {"accessors",
         {{{"bufferView", positionView},
           {"componentType", 5126},
           {"count", 4},
           {"type", "VEC3"},
           {"min", {-1, -1, 0}},
           {"max", {1, 1, 0}}},
          {{"bufferView", normalView}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}},
          {{"bufferView", uvView}, {"componentType", 5126}, {"count", 4}, {"type", "VEC2"}},
          {{"bufferView", indexView}, {"componentType", 5125}, {"count", 6}, {"type", "SCALAR"}}}},
        {"materials",
         {{{"pbrMetallicRoughness", {{"baseColorFactor", factor}, {"baseColorTexture", {{"index", 0}}}}}}}},
        {"textures", {texture}},
        {"samplers", sampler.is_null() ? nlohmann::json::array() : nlohmann::json::array({sampler})},
        {"images", {{{"bufferView", imageView}, {"mimeType", "image/png"}}}},
        {"bufferViews", views},
        {"buffers", {{{"byteLength", document.bin.size()}}}},
    };
    return testing::ZipArchive({{"Square.glb", testing::Glb(document)}});
}

Rgba PixelAt(const Image& image, int x, int y) {
    const auto at = image.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 4;
    return {at[0], at[1], at[2], at[3]};
}

bool Near(const Rgba& a, const Rgba& b, int tolerance) {
    return std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance &&
           std::abs(a[2] - b[2]) <= tolerance;
}

// The picture's corner colour at a texture coordinate already wrapped into 0..1.
Rgba CornerAt(float u, float v) {
    return v < 0.5F ? (u < 0.5F ? kRed : kGreen) : (u < 0.5F ? kBlue : kWhite);
}

float Repeat(float t) {
    return t - std::floor(t);
}
float Mirror(float t) {
    const auto cell = static_cast<int>(std::floor(t));
    return cell % 2 == 0 ? Repeat(t) : 1 - Repeat(t);
}
float Clamp(float t) {
    return std::min(t, 1.0F);
}

class ModelMaterialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = MakeOffscreenRenderer({kScreen, kScreen});
        if (!made) {
            GTEST_SKIP() << "no GL context: " << made.error();
        }
        renderer = std::move(made).value();
    }

    // The package's square read back through the package reader, drawn facing the viewer as a model is
    // drawn: turned about y so that the side glTF calls its front faces the camera.
    Image Draw(const testing::Bytes& archive) {
        auto package = ZipAssetPackage::Open(archive, codec);
        EXPECT_TRUE(package) << package.error();
        if (!package) {
            return {};
        }
        auto asset = package.value()->LoadAsset("Square");
        EXPECT_TRUE(asset && *asset != nullptr);
        const ModelGeometry* geometry = asset && *asset ? (*asset)->MeshGeometry(0) : nullptr;
        EXPECT_NE(geometry, nullptr);
        if (geometry == nullptr || geometry->parts.empty()) {
            return {};
        }
        const ModelPart& part = geometry->parts.front();
        DrawList list;
        list.clearColor = {0.5F, 0.5F, 0.5F, 1};
        list.projection = glm::orthoLH_NO(-kView, kView, -kView, kView, 0.1F, 10.0F);
        MeshDraw draw;
        draw.mesh = part.mesh;
        draw.model = glm::translate(glm::mat4(1), glm::vec3(0, 0, 3)) *
                     glm::rotate(glm::mat4(1), glm::radians(180.0F), glm::vec3(0, 1, 0)) * part.transform;
        draw.texture = part.baseColorTexture;
        draw.color = part.baseColor;
        draw.lit = true;
        list.meshes.push_back(std::move(draw));
        renderer->Submit(std::move(list));
        renderer->RenderFrame();
        auto pixels = renderer->ReadScreenPixels();
        EXPECT_TRUE(pixels) << pixels.error();
        return pixels ? *pixels : Image{};
    }

    PngJpegPictureCodec codec;
    std::unique_ptr<GlesRenderer> renderer;
};

nlohmann::json Sampler(int wrap, int magFilter = 9729, int minFilter = 9729) {
    return {{"wrapS", wrap}, {"wrapT", wrap}, {"magFilter", magFilter}, {"minFilter", minFilter}};
}

// Each case draws the corner picture over the square and compares the middle of every quarter of every
// repeat with the colour the wrap mode puts there, tinted by the factor.
TEST_F(ModelMaterialTest, WrapModesOrientationAndFactorFollowTheSampler) {
    struct Case {
        const char* name;
        float repeats;
        nlohmann::json sampler;
        std::vector<float> factor;
        float (*wrap)(float);
    };
    const Case cases[] = {
        {"repeat", 6, Sampler(10497), {1, 1, 1, 1}, Repeat},
        {"mirrored repeat", 6, Sampler(33648), {1, 1, 1, 1}, Mirror},
        {"clamp to edge", 6, Sampler(33071), {1, 1, 1, 1}, Clamp},
        // A texture without a sampler repeats.
        {"no sampler", 3, nullptr, {1, 1, 1, 1}, Repeat},
        {"once, tinted", 1, Sampler(33071), {1, 0.5F, 0.25F, 1}, Clamp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image screen = Draw(SquarePackage(Corners(), c.repeats, c.sampler, c.factor));
        ASSERT_EQ(screen.width, kScreen);
        const auto quarters = static_cast<int>(c.repeats * 2);
        for (int qy = 0; qy < quarters; ++qy) {
            for (int qx = 0; qx < quarters; ++qx) {
                // Texture coordinates of the quarter's middle; the screen's top-left is the square's.
                const float u = (static_cast<float>(qx) + 0.5F) / 2;
                const float v = (static_cast<float>(qy) + 0.5F) / 2;
                const Rgba corner = CornerAt(c.wrap(u), c.wrap(v));
                const Rgba expected{static_cast<int>(std::lround(corner[0] * c.factor[0])),
                                    static_cast<int>(std::lround(corner[1] * c.factor[1])),
                                    static_cast<int>(std::lround(corner[2] * c.factor[2])), 255};
                const auto x = static_cast<int>(kSquareFrom + u / c.repeats * kSquareSize);
                const auto y = static_cast<int>(kSquareFrom + v / c.repeats * kSquareSize);
                const Rgba drawn = PixelAt(screen, x, y);
                EXPECT_TRUE(Near(drawn, expected, 12))
                    << "at uv " << u << "," << v << " (pixel " << x << "," << y << "): " << drawn[0] << ","
                    << drawn[1] << "," << drawn[2] << " instead of " << expected[0] << "," << expected[1]
                    << "," << expected[2];
            }
        }
    }
}

TEST_F(ModelMaterialTest, FiltersFollowTheSamplerWithMipLevelsWhereItReadsThem) {
    // Magnified 15 times, three pixels left of the red and green quarters' border: nearest keeps red,
    // linear mixes in a third of green.
    const int border = static_cast<int>(kSquareFrom + kSquareSize / 2);
    const int y = static_cast<int>(kSquareFrom + kSquareSize / 4);
    const Image nearest = Draw(SquarePackage(Corners(), 1, Sampler(33071, 9728, 9728), {1, 1, 1, 1}));
    ASSERT_EQ(nearest.width, kScreen);
    EXPECT_TRUE(Near(PixelAt(nearest, border - 3, y), kRed, 12));
    const Image linear = Draw(SquarePackage(Corners(), 1, Sampler(33071, 9729, 9729), {1, 1, 1, 1}));
    ASSERT_EQ(linear.width, kScreen);
    EXPECT_FALSE(Near(PixelAt(linear, border - 3, y), kRed, 40));

    // 384 texels of single black and white checks across 120 pixels: the mip levels that the mipmap
    // filters read average them to grey everywhere (without them the texture would sample black).
    for (const int minFilter : {9984, 9985, 9986, 9987}) {
        SCOPED_TRACE(minFilter);
        const Image far = Draw(SquarePackage(Checks(), 6, Sampler(10497, 9729, minFilter), {1, 1, 1, 1}));
        ASSERT_EQ(far.width, kScreen);
        for (int at = 20; at < 125; at += 7) {
            const Rgba drawn = PixelAt(far, at, at);
            EXPECT_TRUE(Near(drawn, {128, 128, 128, 255}, 40)) << at << ": " << drawn[0];
        }
    }
}

}  // namespace
}  // namespace sheetlens
