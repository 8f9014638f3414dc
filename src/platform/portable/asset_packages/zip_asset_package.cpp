// Sections: the archive (entry checks, reads) - glTF pre-checks - accessors - the model - the package.

#include "platform/portable/asset_packages/zip_asset_package.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <tiny_gltf.h>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <nlohmann/json.hpp>

#include "platform/portable/asset_packages/asset_budget.h"

namespace sheetlens {

namespace {

constexpr int kTriangles = 4;  // glTF primitive mode
constexpr int kFloat = 5126;
constexpr int kUnsignedByte = 5121;
constexpr int kUnsignedShort = 5123;
constexpr int kUnsignedInt = 5125;

// Has no prefix of its own: Open, LoadAsset and ReadGltf add "asset package:" where the error
// leaves.
Error PackageError(std::string text) {
    return Error{std::move(text)};
}

// A name the archive may hold: never absolute, never climbing, never with a backslash (which other
// systems read as a separator).
bool IsSafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) {
        return false;
    }
    // Tests whole segments: "a/../b" fails at its second one, while "a..b" passes. The last
    // segment ends at the name's size, which puts start one past it and ends the loop, so "a/.."
    // is caught too.
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// A URI inside a glTF file may name a top-level entry and nothing else.
bool IsEntryReference(std::string_view uri) {
    // The colon rules out URI schemes and drive letters, the slashes anything in a folder:
    // "skin.png" passes, "tex/skin.png" does not.
    return !uri.empty() && uri != "." && uri != ".." && uri.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace

// ---- The archive ----

struct ZipAssetPackage::Archive {
    // The zip handle reads from this buffer without owning it, so the vector must not change while
    // zip is open. The destructor body closes the handle before the members are destroyed, which
    // keeps that order.
    std::vector<std::uint8_t> bytes;
    zip_t* zip = nullptr;
    // Top-level entries by name.
    std::map<std::string, zip_uint64_t, std::less<>> entries;
    std::uint64_t maxEntryBytes = 0;

    ~Archive() {
        if (zip != nullptr) {
            zip_discard(zip);
        }
    }

    // Unpacks one top-level entry whole: the declared size, capped before it is allocated, fixes
    // the buffer, the loop fills it, and one more read confirms that the entry ends there.
    Result<std::vector<std::uint8_t>> Read(std::string_view name) const {
        const auto found = entries.find(name);
        if (found == entries.end()) {
            return PackageError(fmt::format("no entry \"{}\"", name));
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip, found->second, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
            stat.size > maxEntryBytes) {
            return PackageError(fmt::format("entry \"{}\" has no readable size", name));
        }
        zip_file_t* file = zip_fopen_index(zip, found->second, 0);
        if (file == nullptr) {
            return PackageError(fmt::format("entry \"{}\" cannot be read: {}", name, zip_strerror(zip)));
        }
        std::vector<std::uint8_t> content(static_cast<std::size_t>(stat.size));
        std::size_t filled = 0;
        bool failed = false;
        // zip_fread may return fewer bytes than asked, so the loop goes on from filled. Zero here
        // means an entry shorter than declared, a negative value a read or unpacking error. An
        // empty entry skips the loop but still gets the end check.
        while (filled < content.size()) {
            const zip_int64_t got = zip_fread(file, content.data() + filled, content.size() - filled);
            if (got <= 0) {
                failed = got < 0 || filled < content.size();
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        // An entry that unpacks to more than it declares is as broken as one that unpacks to less.
        std::uint8_t extra = 0;
        // Only 0, the end of the data, passes: 1 means a surplus byte, and -1 an error found at
        // the end.
        failed = failed || zip_fread(file, &extra, 1) != 0;
        zip_fclose(file);
        if (failed) {
            return PackageError(fmt::format("entry \"{}\" is damaged", name));
        }
        return content;
    }
};

Result<std::shared_ptr<ZipAssetPackage>> ZipAssetPackage::Open(std::vector<std::uint8_t> archive,
                                                               const PictureCodec& codec,
                                                               const AssetPackageLimits& limits) {
    auto opened = OpenArchive(std::move(archive), limits);
    if (!opened) {
        return Error{"asset package: " + opened.error()};
    }
    return std::shared_ptr<ZipAssetPackage>(new ZipAssetPackage(std::move(opened).value(), codec, limits));
}

// Checks what the archive's directory tells without unpacking: entry count, names and declared
// sizes. An early return after state is made frees the bytes and the zip handle through Archive's
// destructor.
Result<std::unique_ptr<ZipAssetPackage::Archive>> ZipAssetPackage::OpenArchive(
    std::vector<std::uint8_t> archive, const AssetPackageLimits& limits) {
    if (archive.empty()) {
        return PackageError("the file is empty");
    }
    if (archive.size() > limits.maxArchiveBytes) {
        return PackageError(fmt::format("{} bytes is more than the {} a package may have", archive.size(),
                                        limits.maxArchiveBytes));
    }
    auto state = std::make_unique<Archive>();
    // The bytes reach their final place before libzip gets a pointer to them; the 0 below leaves
    // their ownership here. Returning state moves only the pointer to the Archive, so the address
    // stays valid.
    state->bytes = std::move(archive);
    state->maxEntryBytes = limits.maxUnpackedBytes;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(state->bytes.data(), state->bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return PackageError("out of memory");
    }
    state->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (state->zip == nullptr) {
        // The text is copied out before the error is released. A failed open leaves the source
        // with the caller, hence zip_source_free; a successful one passes it to the zip handle.
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        return PackageError("not a ZIP archive (" + text + ")");
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(state->zip, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.maxEntries) {
        return PackageError(
            fmt::format("{} entries is more than the {} a package may hold", count, limits.maxEntries));
    }
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        const auto index = static_cast<zip_uint64_t>(i);
        if (zip_stat_index(state->zip, index, ZIP_FL_ENC_RAW, &stat) != 0 || stat.name == nullptr ||
            (stat.valid & ZIP_STAT_SIZE) == 0) {
            return PackageError(fmt::format("entry {} is unreadable", i));
        }
        const std::string_view name = stat.name;
        if (!IsSafeEntryName(name)) {
            return PackageError(
                fmt::format("the entry name \"{}\" is refused (absolute, \"..\" or \"\\\")", name));
        }
        // total never exceeds the cap, so the subtraction cannot wrap, where a sum could. With a
        // cap of 100 and 90 counted, an entry of 20 is refused because 20 > 10. Entries in folders
        // count too.
        if (stat.size > limits.maxUnpackedBytes - total) {
            return PackageError(fmt::format("the entries unpack to more than the {} bytes a package may hold",
                                            limits.maxUnpackedBytes));
        }
        total += stat.size;
        // Names in folders are left out of the map, so no asset or picture can reach them. If a
        // name occurs twice, emplace keeps the first.
        if (name.find('/') == std::string_view::npos) {
            state->entries.emplace(std::string(name), index);
        }
    }
    return state;
}

ZipAssetPackage::ZipAssetPackage(std::unique_ptr<Archive> archive, const PictureCodec& codec,
                                 const AssetPackageLimits& limits)
    : m_archive(std::move(archive)), m_codec(codec), m_limits(limits) {}

// Defined here because destroying the unique_ptr needs the complete Archive type.
ZipAssetPackage::~ZipAssetPackage() = default;

// Afterwards AssetNames returns an empty list and LoadAsset an error.
void ZipAssetPackage::Unload() {
    m_archive.reset();
}

std::vector<std::string> ZipAssetPackage::AssetNames() const {
    std::vector<std::string> names;
    if (!m_archive) {
        return names;
    }
    for (const auto& [entry, index] : m_archive->entries) {
        for (std::string_view extension : {".glb", ".gltf"}) {
            if (entry.size() > extension.size() && entry.ends_with(extension)) {
                names.push_back(entry.substr(0, entry.size() - extension.size()));
            }
        }
    }
    // The map is sorted by full entry name, which differs from the order of bare names: "a-b.glb"
    // comes before "a.glb", but "a" before "a-b". The sort also makes the two "chair" from
    // chair.glb and chair.gltf neighbours, which std::unique needs to drop one.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Loads each asset in full and drops the result, so the first one that a real load would refuse
// gives the error. ReadGltf makes a new ModelBuilder each time, so each asset starts with a full
// budget.
Status ZipAssetPackage::CheckAllAssets() {
    for (const std::string& name : AssetNames()) {
        auto asset = LoadAsset(name);
        if (!asset) {
            return Error{asset.error()};
        }
    }
    return {};
}

namespace {

// ---- glTF pre-checks ----
//
// The glTF reader takes images from buffer views without checking that the view lies inside its
// buffer; the views are checked here first, on the document's own JSON.

Result<std::string_view> GlbJson(std::span<const std::uint8_t> glb) {
    // A GLB starts with 12 bytes of magic, version and total length. The first chunk follows with
    // its length at 12 and its type at 16, so its content starts at 20.
    constexpr std::size_t kHeader = 12;
    constexpr std::size_t kChunkHeader = 8;
    auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, glb.data() + at, sizeof value);  // little-endian, as the format and the host
        return value;
    };
    if (glb.size() < kHeader + kChunkHeader || std::memcmp(glb.data(), "glTF", 4) != 0 || word(4) != 2) {
        return PackageError("not a glTF 2.0 binary");
    }
    const std::uint32_t jsonLength = word(12);
    // At least 20 bytes are there by now, so the subtraction cannot wrap. A file of 100 bytes
    // leaves 80 for the chunk, and a length of 81 is refused.
    if (word(16) != 0x4E4F534AU || jsonLength > glb.size() - kHeader - kChunkHeader) {
        return PackageError("a glTF binary without a whole JSON chunk");
    }
    return std::string_view(reinterpret_cast<const char*>(glb.data()) + kHeader + kChunkHeader, jsonLength);
}

// Tells a missing key from a bad one: missing gives the fallback, while a negative number, a
// string or even 16.0 gives nullopt. On a value that is no object, find would report the key as
// missing, so callers test is_object first.
std::optional<std::uint64_t> Unsigned(const nlohmann::json& object, const char* key, std::uint64_t fallback) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return fallback;
    }
    if (!found->is_number_unsigned()) {
        return std::nullopt;
    }
    return found->get<std::uint64_t>();
}

// Compares each view with the length its buffer declares, since nothing is loaded yet;
// ViewAccessor repeats the test against the loaded bytes.
Status PrecheckViews(std::string_view jsonText) {
    // With exceptions turned off, a syntax error yields a discarded value, which is not an object.
    const nlohmann::json document = nlohmann::json::parse(jsonText, nullptr, false);
    if (!document.is_object()) {
        return PackageError("the glTF document is not a JSON object");
    }
    std::vector<std::uint64_t> bufferLengths;
    if (const auto buffers = document.find("buffers"); buffers != document.end()) {
        if (!buffers->is_array()) {
            return PackageError("glTF buffers are not a list");
        }
        for (const auto& buffer : *buffers) {
            // A missing byteLength counts as 0, which fits only an empty view at offset 0.
            const auto length = buffer.is_object() ? Unsigned(buffer, "byteLength", 0) : std::nullopt;
            if (!length) {
                return PackageError("a glTF buffer without a length");
            }
            bufferLengths.push_back(*length);
        }
    }
    if (const auto views = document.find("bufferViews"); views != document.end()) {
        if (!views->is_array()) {
            return PackageError("glTF buffer views are not a list");
        }
        for (std::size_t i = 0; i < views->size(); ++i) {
            const auto& view = (*views)[i];
            // A missing index falls back to the number of buffers, one past the last, so the range
            // test below refuses it.
            const auto buffer =
                view.is_object() ? Unsigned(view, "buffer", bufferLengths.size()) : std::nullopt;
            const auto offset = view.is_object() ? Unsigned(view, "byteOffset", 0) : std::nullopt;
            const auto length = view.is_object() ? Unsigned(view, "byteLength", 0) : std::nullopt;
            // The index is tested before it is used, and the offset before it is subtracted. In a
            // buffer of 100 bytes, offset 90 leaves 10, so a length of 20 is refused; a sum of
            // offset and length could wrap.
            if (!buffer || !offset || !length || *buffer >= bufferLengths.size() ||
                *offset > bufferLengths[*buffer] || *length > bufferLengths[*buffer] - *offset) {
                return PackageError(fmt::format("glTF buffer view {} lies outside its buffer", i));
            }
        }
    }
    return {};
}

// ---- Accessors ----

int ComponentCount(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR:
            return 1;
        case TINYGLTF_TYPE_VEC2:
            return 2;
        case TINYGLTF_TYPE_VEC3:
            return 3;
        case TINYGLTF_TYPE_VEC4:
            return 4;
        default:
            return 0;
    }
}

int ComponentBytes(int componentType) {
    switch (componentType) {
        case kUnsignedByte:
        case TINYGLTF_COMPONENT_TYPE_BYTE:
            return 1;
        case kUnsignedShort:
        case TINYGLTF_COMPONENT_TYPE_SHORT:
            return 2;
        case kUnsignedInt:
        case kFloat:
            return 4;
        default:
            return 0;
    }
}

// The checked bytes of one accessor: element i starts at data + i * stride.
struct AccessorView {
    // Points into the model's buffer, so the view must not outlive the tinygltf model.
    const std::uint8_t* data = nullptr;
    std::size_t count = 0;
    std::size_t stride = 0;
    int componentType = 0;
    bool normalized = false;

    template <class T>
    T Component(std::size_t element, int component) const {
        T value;
        // memcpy, since offsets and strides from the file need not suit T's alignment. Nothing is
        // checked here: the caller keeps element below count and picks T to match componentType.
        std::memcpy(&value, data + element * stride + static_cast<std::size_t>(component) * sizeof(T),
                    sizeof(T));
        return value;
    }
    // A float, or a normalised integer component scaled to 0..1.
    float Real(std::size_t element, int component) const {
        // Any other type is read as a float, so callers let only kFloat and these two integer
        // types reach this. A byte of 51 gives 51 / 255 = 0.2.
        switch (componentType) {
            case kUnsignedByte:
                return static_cast<float>(Component<std::uint8_t>(element, component)) / 255.0F;
            case kUnsignedShort:
                return static_cast<float>(Component<std::uint16_t>(element, component)) / 65535.0F;
            default:
                return Component<float>(element, component);
        }
    }
};

// Follows accessor, view and buffer by index, testing each index before use, then proves that
// every element lies inside the view, which is what lets Component and Real read without checks.
// The caller names the kinds of values it can take; what only serves the error text.
Result<AccessorView> ViewAccessor(const tinygltf::Model& model, int index, int type,
                                  std::initializer_list<int> componentTypes, const char* what) {
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
        return PackageError(fmt::format("{}: accessor {} does not exist", what, index));
    }
    const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(index)];
    if (accessor.type != type || std::find(componentTypes.begin(), componentTypes.end(),
                                           accessor.componentType) == componentTypes.end()) {
        return PackageError(fmt::format("{}: accessor {} has the wrong kind of values", what, index));
    }
    // A sparse accessor spreads its values over further views, which AccessorView cannot describe;
    // one without a view has no bytes to point at.
    if (accessor.sparse.isSparse || accessor.bufferView < 0 ||
        static_cast<std::size_t>(accessor.bufferView) >= model.bufferViews.size()) {
        return PackageError(fmt::format("{}: accessor {} has no buffer view", what, index));
    }
    const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(accessor.bufferView)];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size()) {
        return PackageError(fmt::format("{}: accessor {} has no buffer", what, index));
    }
    const std::vector<unsigned char>& buffer = model.buffers[static_cast<std::size_t>(view.buffer)].data;
    const std::size_t element = static_cast<std::size_t>(ComponentCount(type)) *
                                static_cast<std::size_t>(ComponentBytes(accessor.componentType));
    // 0 means tightly packed. A larger stride means interleaved data, such as 32 for position,
    // normal and texture coordinates together (12 + 12 + 8).
    const std::size_t stride = view.byteStride != 0 ? view.byteStride : element;
    if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset ||
        stride < element || element == 0) {
        return PackageError(fmt::format("{}: accessor {} lies outside its buffer", what, index));
    }
    AccessorView result;
    result.count = accessor.count;
    result.stride = stride;
    result.componentType = accessor.componentType;
    result.normalized = accessor.normalized;
    if (result.count > 0) {
        // Overflow-safe: count is bounded by the view's length before anything is multiplied.
        const std::size_t length = view.byteLength;
        // The last element needs only its own bytes, not a whole stride. With length 100, offset
        // 4, element 12 and stride 16, (100 - 4 - 12) / 16 = 5 steps fit, so count may be 6: the
        // last starts at 84 and ends at 96.
        if (accessor.byteOffset > length || element > length - accessor.byteOffset ||
            result.count - 1 > (length - accessor.byteOffset - element) / stride) {
            return PackageError(fmt::format("{}: accessor {} reads past its buffer view", what, index));
        }
    }
    result.data = buffer.data() + view.byteOffset + accessor.byteOffset;
    return result;
}

// ---- The model ----

// The size a PNG or JPEG declares, read before anything is decoded.
Result<std::pair<int, int>> PictureSize(std::span<const std::uint8_t> bytes) {
    auto big16 = [&](std::size_t at) { return (bytes[at] << 8) | bytes[at + 1]; };
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The signature's 8 bytes are followed by the header chunk's length and type, 4 bytes each,
    // which puts the big-endian width at 16 and the height at 20.
    if (bytes.size() >= 24 && std::memcmp(bytes.data(), kPng, 8) == 0) {
        const auto big32 = [&](std::size_t at) {
            return (static_cast<std::uint32_t>(big16(at)) << 16) | static_cast<std::uint32_t>(big16(at + 2));
        };
        const std::uint32_t width = big32(16);
        const std::uint32_t height = big32(20);
        if (width > 0x7FFFFFFFU || height > 0x7FFFFFFFU) {
            return PackageError("a PNG texture of impossible size");
        }
        return std::pair{static_cast<int>(width), static_cast<int>(height)};
    }
    if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        std::size_t at = 2;
        // Walks the segments after the two start bytes. Each has FF, a marker and a length that
        // counts its own 2 bytes but not the marker's, so a length of 16 moves at by 18. Each step
        // is at least 2, so the loop ends for any input.
        while (at + 9 < bytes.size()) {
            if (bytes[at] != 0xFF) {
                break;
            }
            const std::uint8_t marker = bytes[at + 1];
            // These are the frame headers; C4, C8 and CC lie in the same range but carry no
            // picture size.
            const bool frame =
                marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                // The length is followed by one byte of precision, then height before width.
                return std::pair{big16(at + 7), big16(at + 5)};
            }
            at += 2 + static_cast<std::size_t>(big16(at + 2));
        }
        return PackageError("a JPEG texture without a frame header");
    }
    return PackageError("a texture that is neither PNG nor JPEG");
}

// Turns a parsed glTF document into an AssetModel, one list at a time. It keeps references to the
// source, the codec and the limits, which must outlive it, and Build moves the model out, so one
// builder serves one call.
class ModelBuilder {
  public:
    ModelBuilder(const tinygltf::Model& source, const PictureCodec& codec, const AssetPackageLimits& limits)
        : m_source(source),
          m_codec(codec),
          m_limits(limits),
          m_budget(limits.maxTextureBytes, limits.maxGeometryBytes) {}

    Result<AssetModel> Build() {
        // The braces run all four steps, left to right, before the loop looks at the first status,
        // so a step also runs after an earlier one has failed; the earliest failure is returned.
        // The order is needed: Materials reads m_textureSlots, Meshes the number of materials, and
        // Nodes the number of meshes.
        for (Status step : {Textures(), Materials(), Meshes(), Nodes()}) {
            if (!step) {
                return Error{step.error()};
            }
        }
        return std::move(m_model);
    }

  private:
    // Goes from cheap to costly: the size comes from the picture's header, is held against the
    // side limit and charged to the budget, and only then does the codec decode. KeepImageBytes
    // has left the encoded file in image.image.
    Result<Image> DecodeImage(int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= m_source.images.size()) {
            return PackageError(fmt::format("image {} does not exist", index));
        }
        const tinygltf::Image& image = m_source.images[static_cast<std::size_t>(index)];
        const std::vector<unsigned char>& bytes = image.image;
        // The glTF reader leaves a picture it could not fetch empty; only entries of the package are given.
        if (bytes.empty()) {
            return PackageError(fmt::format("picture \"{}\" is not a file of the package", image.uri));
        }
        auto size = PictureSize(bytes);
        if (!size) {
            return Error{size.error()};
        }
        const auto [width, height] = *size;
        if (width <= 0 || height <= 0 || width > m_limits.maxTextureSide ||
            height > m_limits.maxTextureSide) {
            return PackageError(fmt::format("a texture of {}x{} is larger than the {} pixels a side allowed",
                                            width, height, m_limits.maxTextureSide));
        }
        // 2048 x 1024 pixels cost 8 MiB here. A later decoding error does not return them, since
        // it ends the whole asset.
        if (Status taken = m_budget.TakeTexture(width, height); !taken) {
            return Error{taken.error()};
        }
        auto decoded = m_codec.Decode(bytes);
        if (!decoded) {
            return PackageError("texture: " + decoded.error());
        }
        // The budget was charged for the size in the header, so another decoded size would mean
        // memory that was never counted.
        if (decoded->width != width || decoded->height != height) {
            return PackageError("a texture whose pictures disagree on its size");
        }
        return std::move(decoded).value();
    }

    // Adds one slot per glTF texture, in order, so that a material's texture index works on
    // m_textureSlots. A texture with a negative source is refused by DecodeImage.
    Status Textures() {
        for (const tinygltf::Texture& texture : m_source.textures) {
            auto sampler = Sampler(texture.sampler);
            if (!sampler) {
                return Error{sampler.error()};
            }
            auto slot = TextureOf(texture.source, texture.sampler, *sampler);
            if (!slot) {
                return Error{slot.error()};
            }
            m_textureSlots.push_back(*slot);
        }
        return {};
    }

    // A texture without a sampler repeats and filters as the renderer sees fit, as glTF says; so do
    // the filters a sampler leaves out, and values glTF does not know (the model still draws).
    Result<TextureSampler> Sampler(int index) const {
        const TextureSampler unset{TextureFilter::Linear, TextureFilter::LinearMipmapLinear,
                                   TextureWrap::Repeat, TextureWrap::Repeat};
        if (index < 0) {
            return unset;
        }
        if (static_cast<std::size_t>(index) >= m_source.samplers.size()) {
            return PackageError(fmt::format("a texture names sampler {}, which does not exist", index));
        }
        const tinygltf::Sampler& source = m_source.samplers[static_cast<std::size_t>(index)];
        const auto wrap = [](int value) {
            switch (value) {
                case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT:
                    return TextureWrap::MirroredRepeat;
                case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE:
                    return TextureWrap::ClampToEdge;
                default:
                    return TextureWrap::Repeat;
            }
        };
        const auto filter = [](int value, TextureFilter otherwise) {
            switch (value) {
                case TINYGLTF_TEXTURE_FILTER_NEAREST:
                    return TextureFilter::Nearest;
                case TINYGLTF_TEXTURE_FILTER_LINEAR:
                    return TextureFilter::Linear;
                case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST:
                    return TextureFilter::NearestMipmapNearest;
                case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST:
                    return TextureFilter::LinearMipmapNearest;
                case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR:
                    return TextureFilter::NearestMipmapLinear;
                case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR:
                    return TextureFilter::LinearMipmapLinear;
                default:
                    return otherwise;
            }
        };
        TextureSampler sampler{filter(source.magFilter, unset.magFilter),
                               filter(source.minFilter, unset.minFilter), wrap(source.wrapS),
                               wrap(source.wrapT)};
        // Magnification reads no mip levels: a mipmap filter there means its base filter.
        if (sampler.magFilter == TextureFilter::NearestMipmapNearest ||
            sampler.magFilter == TextureFilter::NearestMipmapLinear) {
            sampler.magFilter = TextureFilter::Nearest;
        } else if (sampler.magFilter != TextureFilter::Nearest) {
            sampler.magFilter = TextureFilter::Linear;
        }
        return sampler;
    }

    // The model's texture of a glTF image sampled by a glTF sampler: decoded at its first use and shared
    // by every texture using both; another sampler on the same image decodes it again, within the budget.
    Result<int> TextureOf(int index, int samplerIndex, const TextureSampler& sampler) {
        // The key holds the sampler's index, not its settings. Textures with the pairs (0, 0), (0,
        // 0) and (0, 1) get slots 0, 0 and 1, and image 0 is decoded and charged twice, even if
        // both samplers say the same.
        const std::pair key{index, samplerIndex};
        if (const auto found = m_imageTextures.find(key); found != m_imageTextures.end()) {
            return found->second;
        }
        auto image = DecodeImage(index);
        if (!image) {
            return Error{image.error()};
        }
        const int slot = static_cast<int>(m_model.textures.size());
        // Both lists grow together, so one slot number finds a picture and its sampler.
        m_model.textures.push_back(std::move(image).value());
        m_model.samplers.push_back(sampler);
        m_imageTextures.emplace(key, slot);
        return slot;
    }

    Status Materials() {
        for (const tinygltf::Material& source : m_source.materials) {
            AssetMaterial material;
            material.name = source.name;
            const auto& factor = source.pbrMetallicRoughness.baseColorFactor;
            if (factor.size() == 4) {
                material.baseColorFactor = glm::vec4(factor[0], factor[1], factor[2], factor[3]);
            }
            const int texture = source.pbrMetallicRoughness.baseColorTexture.index;
            // Only an index past the end is an error; a negative one means no texture. The model
            // stores the slot, which can be lower than the glTF index when textures share a
            // picture.
            if (texture >= static_cast<int>(m_textureSlots.size())) {
                return PackageError(fmt::format("material \"{}\" names texture {}, which does not exist",
                                                source.name, texture));
            }
            material.baseColorTexture = texture >= 0 ? m_textureSlots[static_cast<std::size_t>(texture)] : -1;
            // Any other value, a misspelt one included, counts as opaque.
            material.alphaMode = source.alphaMode == "BLEND"  ? AssetAlphaMode::Blend
                                 : source.alphaMode == "MASK" ? AssetAlphaMode::Mask
                                                              : AssetAlphaMode::Opaque;
            material.alphaCutoff = static_cast<float>(source.alphaCutoff);
            material.doubleSided = source.doubleSided;
            m_model.materials.push_back(std::move(material));
        }
        return {};
    }

    Status Meshes() {
        for (const tinygltf::Mesh& source : m_source.meshes) {
            AssetMesh mesh;
            mesh.name = source.name;
            for (const tinygltf::Primitive& primitive : source.primitives) {
                // Points, lines, strips and fans are left out; models made for this viewer use triangles.
                if (primitive.mode != kTriangles && primitive.mode != -1) {
                    // The mesh is added even with no primitives left, so that the mesh indices in
                    // nodes stay right.
                    continue;
                }
                auto built = Primitive(primitive, source.name);
                if (!built) {
                    return Error{built.error()};
                }
                mesh.primitives.push_back(std::move(built).value());
            }
            m_model.meshes.push_back(std::move(mesh));
        }
        return {};
    }

    // Copies one primitive into plain arrays. For each attribute ViewAccessor proves the range and
    // TakeGeometry charges the copy before any value is stored. With normals and texture
    // coordinates but no indices, a vertex costs 12 + 12 + 8 + 4 = 36 bytes, so 1000 vertices take
    // 36000.
    Result<AssetPrimitive> Primitive(const tinygltf::Primitive& source, const std::string& meshName) {
        AssetPrimitive primitive;
        const auto position = source.attributes.find("POSITION");
        if (position == source.attributes.end()) {
            return PackageError(fmt::format("mesh \"{}\" has a primitive without positions", meshName));
        }
        auto positions = ViewAccessor(m_source, position->second, TINYGLTF_TYPE_VEC3, {kFloat}, "positions");
        if (!positions) {
            return Error{positions.error()};
        }
        const std::size_t vertices = positions->count;
        if (Status taken = TakeGeometry(vertices, sizeof(glm::vec3), "positions", meshName); !taken) {
            return Error{taken.error()};
        }
        primitive.positions.reserve(vertices);
        for (std::size_t i = 0; i < vertices; ++i) {
            primitive.positions.emplace_back(positions->Real(i, 0), positions->Real(i, 1),
                                             positions->Real(i, 2));
        }
        if (const auto normal = source.attributes.find("NORMAL"); normal != source.attributes.end()) {
            auto normals = ViewAccessor(m_source, normal->second, TINYGLTF_TYPE_VEC3, {kFloat}, "normals");
            // The arrays run in parallel, one entry per position, so the counts must agree. The
            // return tells a failed view from a wrong count.
            if (!normals || normals->count != vertices) {
                return normals ? PackageError("normals and positions differ in number")
                               : Error{normals.error()};
            }
            if (Status taken = TakeGeometry(vertices, sizeof(glm::vec3), "normals", meshName); !taken) {
                return Error{taken.error()};
            }
            for (std::size_t i = 0; i < vertices; ++i) {
                primitive.normals.emplace_back(normals->Real(i, 0), normals->Real(i, 1), normals->Real(i, 2));
            }
        }
        if (const auto uv = source.attributes.find("TEXCOORD_0"); uv != source.attributes.end()) {
            auto coords = ViewAccessor(m_source, uv->second, TINYGLTF_TYPE_VEC2,
                                       {kFloat, kUnsignedByte, kUnsignedShort}, "texture coordinates");
            // Real scales integers to 0..1 without looking at the flag, so integer coordinates are
            // accepted only when marked as normalised.
            if (!coords || coords->count != vertices ||
                (coords->componentType != kFloat && !coords->normalized)) {
                return coords ? PackageError("texture coordinates that do not fit the positions")
                              : Error{coords.error()};
            }
            if (Status taken = TakeGeometry(vertices, sizeof(glm::vec2), "texture coordinates", meshName);
                !taken) {
                return Error{taken.error()};
            }
            for (std::size_t i = 0; i < vertices; ++i) {
                primitive.texCoords.emplace_back(coords->Real(i, 0), coords->Real(i, 1));
            }
        }
        if (source.indices >= 0) {
            auto indices = ViewAccessor(m_source, source.indices, TINYGLTF_TYPE_SCALAR,
                                        {kUnsignedByte, kUnsignedShort, kUnsignedInt}, "indices");
            if (!indices) {
                return Error{indices.error()};
            }
            if (Status taken = TakeGeometry(indices->count, sizeof(std::uint32_t), "indices", meshName);
                !taken) {
                return Error{taken.error()};
            }
            primitive.indices.reserve(indices->count);
            for (std::size_t i = 0; i < indices->count; ++i) {
                const std::uint32_t value =
                    indices->componentType == kUnsignedByte    ? indices->Component<std::uint8_t>(i, 0)
                    : indices->componentType == kUnsignedShort ? indices->Component<std::uint16_t>(i, 0)
                                                               : indices->Component<std::uint32_t>(i, 0);
                // Keeps each stored index on an existing position: with 8 vertices, 7 is the
                // highest allowed.
                if (value >= vertices) {
                    return PackageError(fmt::format("mesh \"{}\": index {} names vertex {} of {}", meshName,
                                                    i, value, vertices));
                }
                primitive.indices.push_back(value);
            }
        } else {
            // Without indices, each three vertices in a row form a triangle; writing out 0, 1, 2
            // and so on gives the result indices in both cases, and they are charged alike.
            if (Status taken = TakeGeometry(vertices, sizeof(std::uint32_t), "indices", meshName); !taken) {
                return Error{taken.error()};
            }
            for (std::size_t i = 0; i < vertices; ++i) {
                primitive.indices.push_back(static_cast<std::uint32_t>(i));
            }
        }
        // 7 indices, or 7 vertices without any, are refused; zero passes and gives an empty
        // primitive.
        if (primitive.indices.size() % 3 != 0) {
            return PackageError(fmt::format("mesh \"{}\" has a partial triangle", meshName));
        }
        if (source.material >= static_cast<int>(m_model.materials.size())) {
            return PackageError(fmt::format("mesh \"{}\" names material {}, which does not exist", meshName,
                                            source.material));
        }
        primitive.material = std::max(source.material, -1);
        return primitive;
    }

    Status TakeGeometry(std::size_t count, std::size_t elementBytes, const char* what,
                        const std::string& meshName) {
        return m_budget.TakeGeometry(count, elementBytes, fmt::format("{} of mesh \"{}\"", what, meshName));
    }

    // Copies the nodes in glTF order, so child and root numbers hold as they are. Roots come last,
    // because a node is known to have no parent only after all lists of children are read.
    Status Nodes() {
        const int count = static_cast<int>(m_source.nodes.size());
        // -1 for no parent yet, otherwise the parent's index; count, which is no node's index,
        // later marks a listed root.
        std::vector<int> parents(m_source.nodes.size(), -1);
        for (int i = 0; i < count; ++i) {
            const tinygltf::Node& source = m_source.nodes[static_cast<std::size_t>(i)];
            AssetNode node;
            node.name = source.name;
            if (source.mesh >= static_cast<int>(m_model.meshes.size())) {
                return PackageError(
                    fmt::format("node \"{}\" names mesh {}, which does not exist", source.name, source.mesh));
            }
            node.mesh = std::max(source.mesh, -1);
            for (int child : source.children) {
                // At most one parent each, and never itself: the nodes form a forest that a walk from the
                // roots visits once.
                if (child < 0 || child >= count || child == i ||
                    parents[static_cast<std::size_t>(child)] >= 0) {
                    return PackageError(
                        fmt::format("node \"{}\" has a child that is not a tree", source.name));
                }
                // Two nodes that name each other pass the test above, but then both have a parent,
                // so neither can be a root and no walk from the roots arrives at them.
                parents[static_cast<std::size_t>(child)] = i;
                node.children.push_back(child);
            }
            if (source.matrix.size() == 16) {
                glm::dmat4 matrix = glm::make_mat4(source.matrix.data());
                glm::dvec3 skew;
                glm::dvec4 perspective;
                glm::dquat rotation;
                glm::dvec3 translation;
                glm::dvec3 scale;
                // Works in double precision and narrows afterwards. The call also yields skew and
                // perspective, which the node does not keep. It returns false when the matrix
                // cannot be split, for example when it flattens an axis to zero.
                if (!glm::decompose(matrix, scale, rotation, translation, skew, perspective)) {
                    return PackageError(
                        fmt::format("node \"{}\" has a matrix that is not a transform", source.name));
                }
                node.translation = glm::vec3(translation);
                node.rotation = glm::quat(rotation);
                node.scale = glm::vec3(scale);
            } else {
                if (source.translation.size() == 3) {
                    node.translation =
                        glm::vec3(source.translation[0], source.translation[1], source.translation[2]);
                }
                if (source.rotation.size() == 4) {  // glTF: x, y, z, w
                    // glm takes w first: the glTF rotation 0, 0, 0, 1 becomes w = 1 with x, y and
                    // z at 0, which is no rotation. A length other than 1 would act as a scale, so
                    // it is normalised.
                    node.rotation = glm::normalize(glm::quat(
                        static_cast<float>(source.rotation[3]), static_cast<float>(source.rotation[0]),
                        static_cast<float>(source.rotation[1]), static_cast<float>(source.rotation[2])));
                }
                if (source.scale.size() == 3) {
                    node.scale = glm::vec3(source.scale[0], source.scale[1], source.scale[2]);
                }
            }
            m_model.nodes.push_back(std::move(node));
        }
        // Without a default scene the first is used; if the chosen scene does not exist, each node
        // without a parent becomes a root.
        const int sceneIndex = m_source.defaultScene >= 0 ? m_source.defaultScene : 0;
        if (static_cast<std::size_t>(sceneIndex) < m_source.scenes.size()) {
            for (int root : m_source.scenes[static_cast<std::size_t>(sceneIndex)].nodes) {
                // Refuses a node that is another's child as well as one already listed; either
                // could be visited twice.
                if (root < 0 || root >= count || parents[static_cast<std::size_t>(root)] != -1) {
                    return PackageError(fmt::format("the scene names node {}, which is not a root", root));
                }
                parents[static_cast<std::size_t>(root)] = count;  // marks it listed, so it is listed once
                m_model.roots.push_back(root);
            }
        } else {
            for (int i = 0; i < count; ++i) {
                if (parents[static_cast<std::size_t>(i)] == -1) {
                    m_model.roots.push_back(i);
                }
            }
        }
        return {};
    }

    const tinygltf::Model& m_source;
    const PictureCodec& m_codec;
    const AssetPackageLimits& m_limits;
    AssetBudget m_budget;
    // Per glTF texture, its texture in the model; per glTF image, the model's texture decoded from it.
    std::vector<int> m_textureSlots;
    std::map<std::pair<int, int>, int> m_imageTextures;  // (image, sampler) to its slot
    AssetModel m_model;
};

// The glTF reader's file access: top-level entries of the archive, nothing else.
struct EntryFiles {
    // Borrowed. The struct sits on ReadGltf's stack and reaches the callbacks as their user
    // pointer, so it must stay in place while the loader runs.
    const std::map<std::string, zip_uint64_t, std::less<>>* entries;
    std::function<Result<std::vector<std::uint8_t>>(std::string_view)> read;
};

bool EntryExists(const std::string& name, void* user) {
    const auto& files = *static_cast<EntryFiles*>(user);
    return IsEntryReference(name) && files.entries->contains(name);
}

// The reader calls this to expand paths; names stay as they are, so no home folder or variable is
// filled in.
std::string SameName(const std::string& name, void*) {
    return name;
}

bool ReadEntry(std::vector<unsigned char>* out, std::string* error, const std::string& name, void* user) {
    const auto& files = *static_cast<EntryFiles*>(user);
    // Tests the name itself and does not count on an earlier EntryExists. Messages are appended,
    // because the reader gathers several in one string.
    if (!IsEntryReference(name) || !files.entries->contains(name)) {
        if (error != nullptr) {
            *error += "\"" + name + "\" is not a file of the package\n";
        }
        return false;
    }
    auto bytes = files.read(name);
    if (!bytes) {
        if (error != nullptr) {
            *error += bytes.error() + "\n";
        }
        return false;
    }
    *out = std::move(bytes).value();
    return true;
}

bool WriteNothing(std::string* error, const std::string&, const std::vector<unsigned char>&, void*) {
    if (error != nullptr) {
        *error += "packages are read only\n";
    }
    return false;
}

// Keeps a picture's bytes as they are; the picture codec decodes them once their size is checked.
bool KeepImageBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                    const unsigned char* bytes, int size, void*) {
    image->image.assign(bytes, bytes + size);
    image->width = -1;
    image->height = -1;
    return true;
}

// Order matters: nesting is checked before anything parses the text, views before the reader
// follows them, and the reader finishes before ModelBuilder starts. document must stay alive
// throughout, because jsonText points into it.
Result<std::shared_ptr<const Asset>> ReadGltf(
    std::string_view name, std::span<const std::uint8_t> document, bool binary,
    const std::map<std::string, zip_uint64_t, std::less<>>& entries,
    std::function<Result<std::vector<std::uint8_t>>(std::string_view)> read, const PictureCodec& codec,
    const AssetPackageLimits& limits) {
    std::string_view jsonText;
    if (binary) {
        auto json = GlbJson(document);
        if (!json) {
            return Error{fmt::format("asset package: asset \"{}\": {}", name, json.error())};
        }
        jsonText = *json;
    } else {
        jsonText = std::string_view(reinterpret_cast<const char*>(document.data()), document.size());
    }
    if (Status nesting = CheckGltfNesting(jsonText, limits.maxJsonDepth); !nesting) {
        return Error{fmt::format("asset package: asset \"{}\": {}", name, nesting.error())};
    }
    if (Status views = PrecheckViews(jsonText); !views) {
        return Error{fmt::format("asset package: asset \"{}\": {}", name, views.error())};
    }

    EntryFiles files{&entries, std::move(read)};
    tinygltf::TinyGLTF loader;
    loader.SetFsCallbacks({&EntryExists, &SameName, &ReadEntry, &WriteNothing, &files});
    loader.SetImageLoader(&KeepImageBytes, nullptr);
    tinygltf::Model model;
    std::string error;
    std::string warning;
    bool loaded = false;
    try {
        loaded = binary ? loader.LoadBinaryFromMemory(&model, &error, &warning, document.data(),
                                                      static_cast<unsigned int>(document.size()), "")
                        : loader.LoadASCIIFromString(&model, &error, &warning, jsonText.data(),
                                                     static_cast<unsigned int>(jsonText.size()), "");
    } catch (const std::exception& exception) {
        // loaded is still false, so an exception ends as an ordinary error.
        error = exception.what();
    }
    if (!loaded) {
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) {
            error.pop_back();
        }
        return Error{fmt::format("asset package: asset \"{}\" is not valid glTF: {}", name, error)};
    }
    // model dies on return, so the builder copies whatever the asset keeps.
    auto built = ModelBuilder(model, codec, limits).Build();
    if (!built) {
        return Error{fmt::format("asset package: asset \"{}\": {}", name, built.error())};
    }
    return std::shared_ptr<const Asset>(
        std::make_shared<GltfAsset>(std::string(name), std::move(built).value()));
}

}  // namespace

// ---- The package ----

Result<std::shared_ptr<const Asset>> ZipAssetPackage::LoadAsset(std::string_view name) {
    if (!m_archive) {
        return Error{"asset package: the package has been unloaded"};
    }
    if (name.empty()) {
        return Error{"asset package: an asset needs a name"};
    }
    const std::string glbName = std::string(name) + ".glb";
    const std::string gltfName = std::string(name) + ".gltf";
    // A .glb wins over a .gltf of the same name.
    const bool binary = m_archive->entries.contains(glbName);
    if (!binary && !m_archive->entries.contains(gltfName)) {
        // An unknown name is a success with a null pointer, so callers must test both the result
        // and the pointer.
        return std::shared_ptr<const Asset>();
    }
    auto document = m_archive->Read(binary ? glbName : gltfName);
    if (!document) {
        return Error{"asset package: " + document.error()};
    }
    // The lambda refers to m_archive, so the package must not be unloaded before this call
    // returns.
    const Archive& archive = *m_archive;
    return ReadGltf(
        name, *document, binary, archive.entries,
        [&archive](std::string_view entry) { return archive.Read(entry); }, m_codec, m_limits);
}

Result<std::shared_ptr<const Asset>> ReadGltfAsset(std::string_view name,
                                                   std::span<const std::uint8_t> document, bool binary,
                                                   const PictureCodec& codec,
                                                   const AssetPackageLimits& limits) {
    // With no entries, each outside file that a document names is refused, so its buffers and
    // pictures must be embedded. ReadEntry returns before it would call the read function given
    // here.
    const std::map<std::string, zip_uint64_t, std::less<>> noEntries;
    return ReadGltf(
        name, document, binary, noEntries,
        [](std::string_view entry) -> Result<std::vector<std::uint8_t>> {
            return Error{fmt::format("no entry \"{}\"", entry)};
        },
        codec, limits);
}

}  // namespace sheetlens
