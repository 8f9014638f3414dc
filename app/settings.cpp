/*
 * Reads the JSON settings and splits them in two: the "app" section fills an AppSettings for
 * building the platform, and the other sections, named after component classes, set values on a
 * scene's components. A file goes through ReadTextFile and ParseSettingsText, which bound its size
 * and nesting, and comes out as one JSON object. ParseAppSettings runs that object through a table
 * whose entries are plain fields or the Parse functions here. SettingsRegistry skips "app", tests
 * the other names and values in Check and writes to components in Apply. Types are tested ahead of
 * `get`, which throws on a mismatch, so that bad input comes back as an error text.
 */
#include "settings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>

#include "platform/files.h"
#include "platform/json_nesting.h"

namespace sheetlens {

namespace {
constexpr std::string_view kAppSection = "app";

// Depth first, an object's own components ahead of its children's. The pointers are borrowed, so
// the list must not be used after the tree has changed.
void CollectComponents(const SceneObject& object, std::vector<Component*>& out) {
    for (const auto& component : object.components()) {
        out.push_back(component.get());
    }
    for (const auto& child : object.children()) {
        CollectComponents(*child, out);
    }
}
}  // namespace

Status SettingsRegistry::Convert(const nlohmann::json& value, bool& out) {
    // Nothing stands in for a truth value: 0, 1 and "true" are refused. On failure `out` is left
    // untouched, here and in the other Convert overloads.
    if (!value.is_boolean()) {
        return Error{"expected true or false, got " + value.dump()};
    }
    out = value.get<bool>();
    return {};
}

Status SettingsRegistry::Convert(const nlohmann::json& value, int& out) {
    // An unsigned value read as signed wraps (18446744073709551615 would read as -1).
    const bool unsignedTooLarge = value.is_number_unsigned() &&
                                  value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<int>::max()};
    // The order matters: `get` throws on a value that is no number, and `||` stops before reaching
    // it. is_number_integer holds for unsigned values too, so 5 passes; 3.0 is stored as a float
    // and refused, as is 2147483648, one above the range.
    if (!value.is_number_integer() || unsignedTooLarge ||
        value.get<std::int64_t>() < std::numeric_limits<int>::min() ||
        value.get<std::int64_t>() > std::numeric_limits<int>::max()) {
        return Error{"expected a 32-bit integer, got " + value.dump()};
    }
    out = static_cast<int>(value.get<std::int64_t>());
    return {};
}

Status SettingsRegistry::Convert(const nlohmann::json& value, float& out) {
    // Read as a double so that the range can be checked before narrowing; whole numbers pass as
    // well. The 0.0 keeps `get` from throwing on a non-number, which the test below then refuses.
    const double number = value.is_number() ? value.get<double>() : 0.0;
    // 1e39 fits a double but would become an infinite float.
    if (!value.is_number() || !std::isfinite(number) ||
        std::abs(number) > std::numeric_limits<float>::max()) {
        return Error{"expected a number within the range of a 32-bit float, got " + value.dump()};
    }
    out = static_cast<float>(number);
    return {};
}

Status SettingsRegistry::Convert(const nlohmann::json& value, std::string& out) {
    if (!value.is_string()) {
        return Error{"expected a text, got " + value.dump()};
    }
    out = value.get<std::string>();
    return {};
}

// Reaches the components that exist when it is called, so it has to run after the scene's objects
// are built. A section whose class has no component there is checked and then has no effect.
Status SettingsRegistry::Apply(const nlohmann::json& settings, Engine& engine) const {
    // Every name and value is checked before any component is set.
    if (Status checked = Check(settings); !checked) {
        return checked;
    }
    std::vector<Component*> components;
    for (const auto& root : engine.roots()) {
        CollectComponents(*root, components);
    }
    // Templates are walked as well as the scene's roots, so that they carry the settings too.
    for (const auto& shelf : engine.templates()) {
        CollectComponents(*shelf, components);
    }
    for (const auto& [className, section] : settings.items()) {
        if (className == kAppSection) {
            continue;
        }
        // Neither lookup is compared with end(), because Check has already found the class and the
        // name. This relies on each name in `checks` having its partner in `setters`.
        const auto entry = m_classes.find(className);
        for (const auto& [name, value] : section.items()) {
            const auto setter = entry->second.setters.find(name);
            for (Component* component : components) {
                if (!entry->second.matches(*component)) {
                    continue;
                }
                if (Status status = setter->second(*component, value); !status) {
                    return Error{"settings: " + className + "." + status.error()};
                }
            }
        }
    }
    return {};
}

// Needs no engine, so Session::Create can turn down bad settings before it registers the scenes.
// The first problem ends the check; an empty object passes.
Status SettingsRegistry::Check(const nlohmann::json& settings) const {
    if (!settings.is_object()) {
        return Error{"settings: expected a JSON object"};
    }
    for (const auto& [className, section] : settings.items()) {
        // Left to ParseAppSettings; without the skip, "app" would be looked up as a component
        // class.
        if (className == kAppSection) {
            continue;
        }
        const auto entry = m_classes.find(className);
        if (entry == m_classes.end()) {
            return Error{"settings: unknown component '" + className + "'"};
        }
        if (!section.is_object()) {
            return Error{"settings: '" + className + "' must be an object"};
        }
        for (const auto& [name, value] : section.items()) {
            const auto check = entry->second.checks.find(name);
            if (check == entry->second.checks.end()) {
                return Error{"settings: unknown setting '" + className + "." + name + "'"};
            }
            if (Status status = check->second(value); !status) {
                return Error{"settings: " + className + "." + status.error()};
            }
        }
    }
    return {};
}

Result<nlohmann::json> ParseSettingsText(std::string_view text, const std::string& origin) {
    // Measured on the raw text, before the parser builds a tree from it. A depth of exactly
    // kMaxSettingsDepth is still allowed.
    if (JsonNestingDepth(text, kMaxSettingsDepth) > kMaxSettingsDepth) {
        return Error{fmt::format("settings: {} nests arrays and objects deeper than {} levels", origin,
                                 kMaxSettingsDepth)};
    }
    // With `false` for exceptions, bad syntax gives a discarded value instead of a throw; an empty
    // text ends up there too. A top-level list or number is refused as well, so callers may count
    // on an object.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return Error{"settings: " + origin + " is not a JSON object"};
    }
    return parsed;
}

Result<std::string> ReadTextFile(const std::string& path) {
    return ReadRegularTextFile(path, kMaxTextFileBytes);
}

Result<nlohmann::json> ReadSettingsFile(const std::string& path) {
    Result<std::string> text = ReadTextFile(path);
    if (!text) {
        return Error{"settings: " + text.error()};
    }
    return ParseSettingsText(*text, path);
}

// No path means no settings: an empty object, which SettingsRegistry::Check passes. A path that is
// given but cannot be read stays an error, so a mistyped name does not quietly run the app on
// defaults.
Result<nlohmann::json> ReadSettingsFileIfGiven(const std::string& path) {
    if (path.empty()) {
        return nlohmann::json::object();
    }
    return ReadSettingsFile(path);
}

namespace {

// Overwrites the caps named in the section and leaves the others as they were. Values are stored
// as they are read, so a later failure leaves the table partly changed; ParseAppSettings drops its
// whole result in that case.
Status ParseDownloadLimits(const nlohmann::json& section, DownloadLimitTable& table) {
    if (!section.is_object()) {
        return Error{"settings: app.downloadLimits must be an object"};
    }
    for (const auto& [kindName, limits] : section.items()) {
        if (kindName == "maxInMemoryBytes") {
            // The parser stores whole numbers from 0 up as unsigned, but JSON built in code from
            // an int is signed, so both forms are accepted. 0 is allowed here, unlike for maxBytes
            // below.
            if (!limits.is_number_unsigned() &&
                !(limits.is_number_integer() && limits.get<std::int64_t>() >= 0)) {
                return Error{
                    "settings: app.downloadLimits.maxInMemoryBytes: expected a whole number of bytes, "
                    "0 or more, got " +
                    limits.dump()};
            }
            table.maxInMemoryBytes = limits.get<std::uint64_t>();
            continue;
        }
        std::optional<DownloadKind> kind;
        for (std::size_t k = 0; k < kDownloadKindCount; ++k) {
            if (kindName == DownloadKindName(static_cast<DownloadKind>(k))) {
                kind = static_cast<DownloadKind>(k);
            }
        }
        if (kindName == "other") {
            kind = DownloadKind::Other;
        }
        // Catches an unknown kind as well as a known one whose value is no object, which is why
        // the message lists the names.
        if (!kind || !limits.is_object()) {
            return Error{"settings: app.downloadLimits." + kindName +
                         ": expected an object under tables, pictures, audio, video, packages or other"};
        }
        DownloadLimits& into = table.For(*kind);
        for (const auto& [name, value] : limits.items()) {
            const std::string where = "settings: app.downloadLimits." + kindName + "." + name + ": ";
            if (name == "maxBytes") {
                // A negative or fractional cap is a mistake, not a cap.
                const bool positive = value.is_number_unsigned()
                                          ? value.get<std::uint64_t>() > 0
                                          : value.is_number_integer() && value.get<std::int64_t>() > 0;
                if (!positive) {
                    return Error{where + "expected a whole number of bytes above 0, got " + value.dump()};
                }
                into.maxBytes = value.get<std::uint64_t>();
                continue;
            }
            double* field = name == "minBytesPerSecond"   ? &into.minBytesPerSecond
                            : name == "rateWindowSeconds" ? &into.rateWindowSeconds
                            : name == "timeLimitSeconds"  ? &into.timeLimitSeconds
                                                          : nullptr;
            if (field == nullptr) {
                return Error{"settings: unknown setting 'app.downloadLimits." + kindName + "." + name + "'"};
            }
            // The two time spans start at 1, the rate at 0: a rateWindowSeconds of 0.5 is refused,
            // a minBytesPerSecond of 0.5 accepted.
            const bool windowOrLimit = field != &into.minBytesPerSecond;
            if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0 ||
                (windowOrLimit && value.get<double>() < 1) || value.get<double>() > 1e9) {
                return Error{where + "expected a number from " + (windowOrLimit ? "1" : "0") +
                             " to 1e9, got " + value.dump()};
            }
            *field = value.get<double>();
        }
    }
    return {};
}

// Looks each key up in a table whose rows hold the upper bound, the unit for the message and the
// setter, so that one range check serves all caps.
Status ParsePackageLimits(const nlohmann::json& section, AppSettings& app) {
    if (!section.is_object()) {
        return Error{"settings: app.packageLimits must be an object"};
    }
    constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 40U;
    struct Cap {
        const char* name;
        std::uint64_t max;
        const char* unit;
        // A plain function pointer, to which the rows' lambdas convert because they capture
        // nothing. Some cast to a narrower type, so a row's `max` must fit the field it sets, as
        // 16384 and 256 fit an int.
        void (*set)(AssetPackageLimits&, std::uint64_t);
    };
    const Cap caps[] = {
        {"maxEntries", 65535, "entries",
         [](AssetPackageLimits& l, std::uint64_t v) { l.maxEntries = static_cast<std::size_t>(v); }},
        {"maxUnpackedBytes", kMaxBytes, "bytes",
         [](AssetPackageLimits& l, std::uint64_t v) { l.maxUnpackedBytes = v; }},
        {"maxArchiveBytes", kMaxBytes, "bytes",
         [](AssetPackageLimits& l, std::uint64_t v) { l.maxArchiveBytes = v; }},
        // Beyond what GL drivers commonly hold in one texture.
        {"maxTextureSide", 16384, "pixels",
         [](AssetPackageLimits& l, std::uint64_t v) { l.maxTextureSide = static_cast<int>(v); }},
        {"maxTextureBytes", kMaxBytes, "bytes",
         [](AssetPackageLimits& l, std::uint64_t v) { l.maxTextureBytes = v; }},
        {"maxGeometryBytes", kMaxBytes, "bytes",
         [](AssetPackageLimits& l, std::uint64_t v) { l.maxGeometryBytes = v; }},
        // The glTF reader recurses once per level: far deeper texts would overflow the stack.
        {"maxJsonDepth", 256, "levels",
         [](AssetPackageLimits& l, std::uint64_t v) { l.maxJsonDepth = static_cast<int>(v); }},
    };
    for (const auto& item : section.items()) {
        const std::string& name = item.key();
        const nlohmann::json& value = item.value();
        const Cap* cap =
            std::find_if(std::begin(caps), std::end(caps), [&name](const Cap& c) { return name == c.name; });
        if (cap == std::end(caps)) {
            return Error{"settings: unknown setting 'app.packageLimits." + name + "'"};
        }
        // A negative, fractional or zero cap is a mistake, not a cap.
        const bool inRange = value.is_number_unsigned()
                                 ? value.get<std::uint64_t>() >= 1 && value.get<std::uint64_t>() <= cap->max
                                 : value.is_number_integer() && value.get<std::int64_t>() >= 1 &&
                                       static_cast<std::uint64_t>(value.get<std::int64_t>()) <= cap->max;
        if (!inRange) {
            return Error{fmt::format(
                "settings: app.packageLimits.{}: expected a whole number of {} from 1 to {}, got {}", name,
                cap->unit, cap->max, value.dump())};
        }
        cap->set(app.recipe.packageLimits, value.get<std::uint64_t>());
    }
    return {};
}

}  // namespace

namespace {

Status ParseScreen(const nlohmann::json& value, AppSettings& app) {
    // Filled as a local first, so that the recipe's screen changes when both sides are good, not
    // after one of them.
    ScreenSize screen;
    for (auto [key, out] : {std::pair{"width", &screen.width}, std::pair{"height", &screen.height}}) {
        const auto found = value.is_object() ? value.find(key) : value.end();
        // For a non-object `found` is end() and must not be dereferenced, hence the order of the
        // tests. An unsigned value beyond the signed range turns negative as long long, falls
        // below 1 and is refused too.
        if (!value.is_object() || found == value.end() || !found->is_number_integer() ||
            found->get<long long>() < 1 || found->get<long long>() > 16384) {
            return Error{"settings: app.screen: expected {\"width\": 1 to 16384, \"height\": 1 to 16384}"};
        }
        *out = found->get<int>();
    }
    app.recipe.screen = screen;
    return {};
}

Status ParseRandomSeed(const nlohmann::json& value, AppSettings& app) {
    // Unsigned first: a seed above the signed range is a seed, not a negative number.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        return Error{"settings: app.randomSeed: expected a whole number of 0 or more, got " + value.dump()};
    }
    // 0 is a seed like any other. Without the setting `randomSeed` stays empty, and
    // Session::Create does not call Seed.
    app.randomSeed = value.get<std::uint64_t>();
    return {};
}

Status ParseVideoLinkResolver(const nlohmann::json& value, AppSettings& app) {
    // A path alone, or the path and its fixed arguments; an empty list turns resolution off.
    const nlohmann::json words = value.is_string() ? nlohmann::json::array({value}) : value;
    // A single path has become a list of one by now, so both forms take the same route. all_of
    // holds for an empty list, which lets [] through.
    if (!words.is_array() ||
        !std::all_of(words.begin(), words.end(), [](const auto& word) { return word.is_string(); })) {
        return Error{"settings: app.videoLinkResolver: expected a program path or a list of strings"};
    }
    app.recipe.videoLinkResolver = words.get<std::vector<std::string>>();
    return {};
}

Status ParseVideoLinkResolverTimeout(const nlohmann::json& value, AppSettings& app) {
    // A non-number becomes 0 and fails the test below, so one message covers wrong types, zero,
    // negative values and anything above 600.
    const double seconds = value.is_number() ? value.get<double>() : 0;
    if (!(seconds > 0 && seconds <= 600)) {
        return Error{"settings: app.videoLinkResolverTimeout: expected seconds up to 600"};
    }
    app.recipe.videoLinkResolverTimeout = seconds;
    return {};
}

Status ParseMaxPictureMegapixels(const nlohmann::json& value, AppSettings& app) {
    // Up to the 2^30 pixels the codec can hold at all.
    if (!value.is_number() || !(value.get<double>() >= 0.01 && value.get<double>() <= 1073.0)) {
        return Error{"settings: app.maxPictureMegapixels: expected a number from 0.01 to 1073, got " +
                     value.dump()};
    }
    // 12.5 megapixels give 12500000 pixels; a fraction of a pixel is cut off. The largest value,
    // 1073, gives 1073000000, just under 2^30 = 1073741824.
    app.recipe.maxPicturePixels = static_cast<std::uint64_t>(value.get<double>() * 1e6);
    return {};
}

Status ParseNetwork(const nlohmann::json& value, AppSettings& app) {
    // A value that is no string matches none of the words and reaches the common error, so `true`
    // ends in "got true". The comparison is exact: "On" is refused.
    const std::string mode = value.is_string() ? value.get<std::string>() : "";
    for (auto [word, choice] : {std::pair{"auto", NetworkMode::Auto}, std::pair{"on", NetworkMode::On},
                                std::pair{"off", NetworkMode::Off}}) {
        if (mode == word) {
            app.recipe.network = choice;
            return {};
        }
    }
    return Error{"settings: app.network: expected \"auto\", \"on\" or \"off\", got " + value.dump()};
}

// Ties the keys of the "app" section to their places. Field entries return a reference to the
// member, some with a range and a message for values outside it. Custom entries get the raw JSON
// and the whole AppSettings, for values that need reading of their own or touch more than one
// member.
SettingsTable<AppSettings> MakeAppSettingsTable() {
    using Range = SettingRange;
    // Exclusive ends: a lens of 1 or 179 degrees is no lens.
    const Range lens{.min = std::nextafter(1.0, 2.0), .max = std::nextafter(179.0, 0.0)};
    SettingsTable<AppSettings> table("app");
    table
        .Field(
            "dataDirectory", [](AppSettings & a) -> auto& { return a.recipe.dataDirectory; })
        .Custom("network", ParseNetwork)
        .Field(
            "platform", [](AppSettings & a) -> auto& { return a.recipe.identity; })
        .Custom("fieldOfView",
                [lens](const nlohmann::json& value, AppSettings& app) -> Status {
                    // Given in the file, the lens is known and used as is, not estimated from the views.
                    app.recipe.tracking.fieldOfViewSet = true;
                    float degrees = 0;
                    const std::string where = "settings: app.fieldOfView: ";
                    // Converted twice for the sake of two messages: Convert reports a value that
                    // is no usable number, ConvertIn one outside the lens range. The recipe gets
                    // the angle after both have passed.
                    if (Status converted = SettingsRegistry::Convert(value, degrees); !converted) {
                        return Error{where + converted.error()};
                    }
                    if (!SettingsRegistry::ConvertIn(value, lens, degrees)) {
                        return Error{where + "expected degrees between 1 and 179"};
                    }
                    app.recipe.tracking.fieldOfView = degrees;
                    return {};
                })
        .Field(
            "maxTrackedTargets", [](AppSettings & a) -> auto& { return a.recipe.tracking.maxTrackedTargets; },
            {.min = 1, .max = 4}, "expected 1 to 4")
        .Field(
            "targetDatabase", [](AppSettings & a) -> auto& { return a.recipe.tracking.targetDatabase; })
        .Custom("randomSeed", ParseRandomSeed)
        .Field(
            "minTrackability", [](AppSettings & a) -> auto& { return a.minTrackability; },
            {.min = 0, .max = 100}, "expected 0 to 100")
        .Field(
            "microphone", [](AppSettings & a) -> auto& { return a.recipe.microphone; })
        .Field(
            "galleryDirectory", [](AppSettings & a) -> auto& { return a.recipe.galleryDirectory; })
        .Custom("screen", ParseScreen)
        .Field(
            "drawEveryFrame", [](AppSettings & a) -> auto& { return a.recipe.drawEveryFrame; })
        .Custom("videoLinkResolver", ParseVideoLinkResolver)
        .Custom("videoLinkResolverTimeout", ParseVideoLinkResolverTimeout)
        .Field(
            "videoLoop", [](AppSettings & a) -> auto& { return a.recipe.video.loop; })
        .Field(
            "videoAutostart", [](AppSettings & a) -> auto& { return a.recipe.video.autostart; })
        .Field(
            "videoVolume", [](AppSettings & a) -> auto& { return a.recipe.video.volume; })
        .Custom("maxPictureMegapixels", ParseMaxPictureMegapixels)
        .Custom("packageLimits", ParsePackageLimits)
        .Custom("downloadLimits", [](const nlohmann::json& value, AppSettings& app) {
            return ParseDownloadLimits(value, app.recipe.downloadLimits);
        });
    return table;
}

}  // namespace

const SettingsTable<AppSettings>& AppSettingsTable() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const SettingsTable<AppSettings> table = MakeAppSettingsTable();
    return table;
}

Result<AppSettings> ParseAppSettings(const nlohmann::json& settings) {
    // A fresh value, so that settings absent from the document keep their defaults. On an error it
    // is dropped, along with whatever was stored before the bad setting.
    AppSettings app;
    if (Status applied = AppSettingsTable().Apply(settings, app); !applied) {
        return Error{applied.error()};
    }
    return app;
}

}  // namespace sheetlens
