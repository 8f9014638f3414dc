#include "settings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "platform/json_nesting.h"

namespace sheetlens {

namespace {
constexpr std::string_view kAppSection = "app";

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
    if (!value.is_number_integer() || unsignedTooLarge ||
        value.get<std::int64_t>() < std::numeric_limits<int>::min() ||
        value.get<std::int64_t>() > std::numeric_limits<int>::max()) {
        return Error{"expected a 32-bit integer, got " + value.dump()};
    }
    out = static_cast<int>(value.get<std::int64_t>());
    return {};
}

Status SettingsRegistry::Convert(const nlohmann::json& value, float& out) {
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

Status SettingsRegistry::Apply(const nlohmann::json& settings, Engine& engine) const {
    // Every name and value is checked before any component is set.
    if (Status checked = Check(settings); !checked) {
        return checked;
    }
    std::vector<Component*> components;
    for (const auto& root : engine.roots()) {
        CollectComponents(*root, components);
    }
    for (const auto& shelf : engine.templates()) {
        CollectComponents(*shelf, components);
    }
    for (const auto& [className, section] : settings.items()) {
        if (className == kAppSection) {
            continue;
        }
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

Status SettingsRegistry::Check(const nlohmann::json& settings) const {
    if (!settings.is_object()) {
        return Error{"settings: expected a JSON object"};
    }
    for (const auto& [className, section] : settings.items()) {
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
    if (JsonNestingDepth(text, kMaxSettingsDepth) > kMaxSettingsDepth) {
        return Error{fmt::format("settings: {} nests arrays and objects deeper than {} levels", origin,
                                 kMaxSettingsDepth)};
    }
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return Error{"settings: " + origin + " is not a JSON object"};
    }
    return parsed;
}

Result<std::string> ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error{"cannot read " + path};
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Result<nlohmann::json> ReadSettingsFile(const std::string& path) {
    Result<std::string> text = ReadTextFile(path);
    if (!text) {
        return Error{"settings: " + text.error()};
    }
    return ParseSettingsText(*text, path);
}

Result<nlohmann::json> ReadSettingsFileIfGiven(const std::string& path) {
    if (path.empty()) {
        return nlohmann::json::object();
    }
    return ReadSettingsFile(path);
}

namespace {

Status ParseDownloadLimits(const nlohmann::json& section, DownloadLimitTable& table) {
    if (!section.is_object()) {
        return Error{"settings: app.downloadLimits must be an object"};
    }
    for (const auto& [kindName, limits] : section.items()) {
        if (kindName == "maxInMemoryBytes") {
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

}  // namespace

Result<AppSettings> ParseAppSettings(const nlohmann::json& settings) {
    AppSettings app;
    const auto section = settings.find(kAppSection);
    if (section == settings.end()) {
        return app;
    }
    if (!section->is_object()) {
        return Error{"settings: 'app' must be an object"};
    }
    for (const auto& item : section->items()) {
        // Named copies, not structured bindings: lambdas cannot capture those in every compiler here.
        const std::string& name = item.key();
        const nlohmann::json& value = item.value();
        const auto convert = [&name](const nlohmann::json& v, auto& out) -> Status {
            if (Status status = SettingsRegistry::Convert(v, out); !status) {
                return Error{"settings: app." + name + ": " + status.error()};
            }
            return {};
        };
        Status converted;
        if (name == "dataDirectory") {
            converted = convert(value, app.dataDirectory);
        } else if (name == "platform") {
            converted = convert(value, app.platform);
        } else if (name == "targetDatabase") {
            converted = convert(value, app.targetDatabase);
        } else if (name == "microphone") {
            converted = convert(value, app.microphone);
        } else if (name == "galleryDirectory") {
            converted = convert(value, app.galleryDirectory);
        } else if (name == "fieldOfView") {
            converted = convert(value, app.fieldOfView);
            if (converted && !(app.fieldOfView > 1 && app.fieldOfView < 179)) {
                converted = Error{"settings: app.fieldOfView: expected degrees between 1 and 179"};
            }
        } else if (name == "maxTrackedTargets") {
            converted = convert(value, app.maxTrackedTargets);
            if (converted && (app.maxTrackedTargets < 1 || app.maxTrackedTargets > 4)) {
                converted = Error{"settings: app.maxTrackedTargets: expected 1 to 4"};
            }
        } else if (name == "randomSeed") {
            // Unsigned first: a seed above the signed range is a seed, not a negative number.
            if (!value.is_number_unsigned() &&
                !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
                return Error{"settings: app.randomSeed: expected a whole number of 0 or more, got " +
                             value.dump()};
            }
            app.randomSeed = value.get<std::uint64_t>();
        } else if (name == "minTrackability") {
            converted = convert(value, app.minTrackability);
            if (converted && (app.minTrackability < 0 || app.minTrackability > 100)) {
                converted = Error{"settings: app.minTrackability: expected 0 to 100"};
            }
        } else if (name == "screen") {
            const auto side = [&value](const char* key, int& out) -> Status {
                const auto found = value.is_object() ? value.find(key) : value.end();
                if (!value.is_object() || found == value.end() || !found->is_number_integer() ||
                    found->get<long long>() < 1 || found->get<long long>() > 16384) {
                    return Error{
                        "settings: app.screen: expected {\"width\": 1 to 16384, \"height\": 1 to 16384}"};
                }
                out = found->get<int>();
                return {};
            };
            converted = side("width", app.screenWidth);
            if (converted) {
                converted = side("height", app.screenHeight);
            }
        } else if (name == "videoLinkResolver") {
            // A path alone, or the path and its fixed arguments.
            const nlohmann::json words = value.is_string() ? nlohmann::json::array({value}) : value;
            if (!words.is_array() || words.empty() ||
                !std::all_of(words.begin(), words.end(), [](const auto& word) { return word.is_string(); })) {
                return Error{"settings: app.videoLinkResolver: expected a program path or a list of strings"};
            }
            app.videoLinkResolver = words.get<std::vector<std::string>>();
        } else if (name == "videoLinkResolverTimeout") {
            app.videoLinkResolverTimeout = value.is_number() ? value.get<double>() : 0;
            if (!(app.videoLinkResolverTimeout > 0 && app.videoLinkResolverTimeout <= 600)) {
                converted = Error{"settings: app.videoLinkResolverTimeout: expected seconds up to 600"};
            }
        } else if (name == "videoLoop") {
            converted = convert(value, app.videoLoop);
        } else if (name == "videoAutostart") {
            converted = convert(value, app.videoAutostart);
        } else if (name == "videoVolume") {
            converted = convert(value, app.videoVolume);
        } else if (name == "maxPictureMegapixels") {
            // Up to the 2^30 pixels the codec can hold at all.
            if (!value.is_number() || !(value.get<double>() >= 0.01 && value.get<double>() <= 1073.0)) {
                return Error{"settings: app.maxPictureMegapixels: expected a number from 0.01 to 1073, got " +
                             value.dump()};
            }
            app.maxPictureMegapixels = value.get<double>();
        } else if (name == "downloadLimits") {
            converted = ParseDownloadLimits(value, app.downloadLimits);
        } else if (name == "network") {
            const std::string mode = value.is_string() ? value.get<std::string>() : "";
            if (mode == "auto") {
                app.network = NetworkMode::Auto;
            } else if (mode == "on") {
                app.network = NetworkMode::On;
            } else if (mode == "off") {
                app.network = NetworkMode::Off;
            } else {
                return Error{"settings: app.network: expected \"auto\", \"on\" or \"off\", got " +
                             value.dump()};
            }
        } else {
            return Error{"settings: unknown setting 'app." + name + "'"};
        }
        if (!converted) {
            return Error{converted.error()};
        }
    }
    return app;
}

}  // namespace sheetlens
