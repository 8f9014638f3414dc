/*
 * Turns a marker's metadata text into a ContentMetadata and back, and picks the URL that belongs
 * to one kind of content. Reading walks the JSON tree top down: ReadContentMetadata hands each
 * nested record to ReadSurface or ReadAsset, which copy member after member through Reader. Each
 * level extends a dotted path, such as image.position.x, so that an error can name the place. The
 * first error ends the reading, and the caller then gets the error without a half-filled record.
 * Writing uses the same member names, so a renamed key has to change on both sides.
 */
#include "presentation/content_metadata.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace sheetlens {

namespace {

using nlohmann::json;

// Reading: each member is looked up by its exact name; a missing member keeps the empty value, a
// member of another JSON type than the record's is an error naming its path.
class Reader {
  public:
    // The check comes before any find: looking up a name is meant for objects, and a list or a
    // text here has to end as an error with its path.
    Status Object(const json& node, const std::string& path) const {
        if (!node.is_object()) {
            return Error{path + ": expected an object"};
        }
        return {};
    }

    // The type of `out` selects the JSON type that is accepted, at compile time. `out` is written
    // after all checks have passed, so on an error or a missing member it keeps what it held.
    template <class T>
    Status Member(const json& object, const char* name, const std::string& path, T& out) const {
        const auto it = object.find(name);
        // An explicit null counts as missing, whatever the type of the member.
        if (it == object.end() || it->is_null()) {
            return {};
        }
        // At the top level the path is empty and the name stands alone; below it a dot joins them,
        // so "image.position" and "x" give "image.position.x".
        const std::string where = path.empty() ? name : path + "." + name;
        if constexpr (std::is_same_v<T, std::string>) {
            if (!it->is_string()) {
                return Error{where + ": expected a text"};
            }
            out = it->get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
            // No conversion from numbers or texts: 1 and "true" are both errors here.
            if (!it->is_boolean()) {
                return Error{where + ": expected true or false"};
            }
            out = it->get<bool>();
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
            if (!it->is_number()) {
                return Error{where + ": expected a number"};
            }
            // Read as a double so that the range can be checked before the cast, which is
            // undefined for a value an int32 cannot hold. A fraction is accepted and cut towards
            // zero: 45.9 gives 45 and -45.9 gives -45.
            const double value = it->get<double>();
            if (value < INT32_MIN || value > INT32_MAX) {
                return Error{where + ": out of range"};
            }
            out = static_cast<std::int32_t>(value);
        } else {
            if (!it->is_number()) {
                return Error{where + ": expected a number"};
            }
            // A value beyond float's range would reach scales and positions as infinity.
            const double value = it->get<double>();
            // Written as a negated <= so that a NaN, for which each comparison is false, would be
            // refused as well.
            if (!(std::abs(value) <= std::numeric_limits<float>::max())) {
                return Error{where + ": out of range"};
            }
            out = static_cast<float>(value);
        }
        return {};
    }

    // A nested record: absent keeps the empty record, present must be an object.
    template <class Fill>
    Status Nested(const json& object, const char* name, const std::string& path, Fill fill) const {
        const auto it = object.find(name);
        if (it == object.end() || it->is_null()) {
            return {};
        }
        const std::string where = path.empty() ? name : path + "." + name;
        // The object check runs before `fill`, which may therefore look up members without
        // checking the node again.
        if (Status status = Object(*it, where); !status) {
            return status;
        }
        return fill(*it, where);
    }
};

// Leaves the enclosing function or lambda with the first failed status. `status_` lives in the
// scope of its own if, so uses can follow one another. A whole lambda may stand in the argument,
// even one that uses SL_TRY itself, because its commas lie inside the parentheses of the call and
// arguments are expanded before they are inserted.
#define SL_TRY(expression)                         \
    if (Status status_ = (expression); !status_) { \
        return status_;                            \
    }

Status ReadVector(const Reader& r, const json& node, const std::string& path, float& x, float& y, float& z) {
    SL_TRY(r.Member(node, "x", path, x));
    SL_TRY(r.Member(node, "y", path, y));
    SL_TRY(r.Member(node, "z", path, z));
    return {};
}

// Serves pictures and videos alike, since both are the same record; the path tells them apart in
// an error.
Status ReadSurface(const Reader& r, const json& node, const std::string& path, content::Image& surface) {
    SL_TRY(r.Member(node, "type", path, surface.type));
    SL_TRY(r.Member(node, "url", path, surface.url));
    SL_TRY(r.Member(node, "scale", path, surface.scale));
    SL_TRY(r.Member(node, "orientation", path, surface.orientation));
    SL_TRY(r.Nested(node, "position", path, [&](const json& p, const std::string& where) {
        return ReadVector(r, p, where, surface.position.x, surface.position.y, surface.position.z);
    }));
    SL_TRY(r.Member(node, "lookAt", path, surface.lookAt));
    SL_TRY(r.Member(node, "material", path, surface.material));
    SL_TRY(r.Member(node, "CylinderRadius", path, surface.CylinderRadius));
    SL_TRY(r.Member(node, "CylinderBlendAngle", path, surface.CylinderBlendAngle));
    return {};
}

Status ReadAsset(const Reader& r, const json& node, const std::string& path, content::Asset& asset) {
    SL_TRY(r.Member(node, "url", path, asset.url));
    // The return type is spelled out because the body returns both a Status and an empty brace
    // list, from which none could be deduced.
    SL_TRY(r.Nested(node, "transform", path, [&](const json& t, const std::string& where) -> Status {
        auto vector = [&](const char* name, content::AssetVector& v) {
            return r.Nested(t, name, where, [&](const json& n, const std::string& at) {
                return ReadVector(r, n, at, v.x, v.y, v.z);
            });
        };
        SL_TRY(vector("position", asset.transform.position));
        // The key must keep this spelling here and in WriteContentMetadata; under another one the
        // member would count as missing and the rotation would stay at zero.
        SL_TRY(vector("roatiotion", asset.transform.roatiotion));
        SL_TRY(vector("scale", asset.transform.scale));
        return {};
    }));
    SL_TRY(r.Member(node, "orientation", path, asset.orientation));
    SL_TRY(r.Member(node, "AssetLookAt", path, asset.AssetLookAt));
    return {};
}

#undef SL_TRY

// Pairs that start with a text make the JSON library build an object, here {"x":…,"y":…,"z":…},
// not a list of lists.
json WriteVector(float x, float y, float z) {
    return json{{"x", x}, {"y", y}, {"z", z}};
}

json WriteSurface(const content::Image& s) {
    return json{{"type", s.type},
                {"url", s.url},
                {"scale", s.scale},
                {"orientation", s.orientation},
                {"position", WriteVector(s.position.x, s.position.y, s.position.z)},
                {"lookAt", s.lookAt},
                {"material", s.material},
                {"CylinderRadius", s.CylinderRadius},
                {"CylinderBlendAngle", s.CylinderBlendAngle}};
}

}  // namespace

Result<ContentMetadata> ReadContentMetadata(std::string_view text) {
    // The last argument turns exceptions off: broken text comes back as a discarded value, which
    // is tested next.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return Error{"metadata is not JSON"};
    }
    const Reader reader;
    if (Status status = reader.Object(document, "metadata"); !status) {
        return Error{status.error()};
    }
    ContentMetadata metadata;
    // The empty path makes the record names the start of the paths in errors. The lambdas fill
    // `metadata` in place through the reference.
    Status status = reader.Nested(document, "image", "", [&](const json& n, const std::string& at) {
        return ReadSurface(reader, n, at, metadata.image);
    });
    // Each further record is read just while the status is still good, so the error returned is
    // the first one in the order image, audio, video, asset, link.
    if (status) {
        status = reader.Nested(document, "audio", "", [&](const json& n, const std::string& at) -> Status {
            if (Status s = reader.Member(n, "url", at, metadata.audio.url); !s) {
                return s;
            }
            return reader.Member(n, "volume", at, metadata.audio.volume);
        });
    }
    if (status) {
        status = reader.Nested(document, "video", "", [&](const json& n, const std::string& at) {
            return ReadSurface(reader, n, at, metadata.video);
        });
    }
    if (status) {
        status = reader.Nested(document, "asset", "", [&](const json& n, const std::string& at) {
            return ReadAsset(reader, n, at, metadata.asset);
        });
    }
    if (status) {
        status = reader.Member(document, "link", "", metadata.link);
    }
    if (!status) {
        return Error{status.error()};
    }
    return metadata;
}

// Writes empty members as well, so the text has the full shape even for a record with a single
// link. Floats are widened to double on the way: 0.1F appears as 0.10000000149011612 and reads
// back as the same float.
std::string WriteContentMetadata(const ContentMetadata& m) {
    const auto& t = m.asset.transform;
    const json document{
        {"image", WriteSurface(m.image)},
        {"audio", json{{"url", m.audio.url}, {"volume", m.audio.volume}}},
        {"video", WriteSurface(m.video)},
        {"asset",
         json{{"url", m.asset.url},
              {"transform", json{{"position", WriteVector(t.position.x, t.position.y, t.position.z)},
                                 {"roatiotion", WriteVector(t.roatiotion.x, t.roatiotion.y, t.roatiotion.z)},
                                 {"scale", WriteVector(t.scale.x, t.scale.y, t.scale.z)}}},
              {"orientation", m.asset.orientation},
              {"AssetLookAt", m.asset.AssetLookAt}}},
        {"link", m.link}};
    return document.dump();
}

// Returns a reference into `metadata`, which must outlive its use; do not pass a temporary and
// keep the result. The link case leaves the switch and shares the last return, which also gives a
// value for a kind outside the enum.
const std::string& ContentUrl(const ContentMetadata& metadata, ContentKind kind) {
    switch (kind) {
        case ContentKind::Picture:
            return metadata.image.url;
        case ContentKind::Video:
            return metadata.video.url;
        case ContentKind::Audio:
            return metadata.audio.url;
        case ContentKind::AssetPackage:
            return metadata.asset.url;
        case ContentKind::Link:
            break;
    }
    return metadata.link;
}

}  // namespace sheetlens
