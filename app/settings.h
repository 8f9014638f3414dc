#pragma once

// The settings file: designer settings of the scene's components overridden by a deployer, plus the
// app's own settings.
//
//   {"GetSpreadsheetData": {"SpreadsheetService": "http://127.0.0.1:8000", "ReadLocalFromFile": false},
//    "DownloadContent": {"debug": true},
//    "app": {"dataDirectory": "/tmp/sl", "network": "auto", "platform": "LinuxPlayer"}}
//
// Component settings apply to every instance of the class in the scene and on its templates. An unknown
// class or setting name, or a value of the wrong type, is an error that names it.

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "platform/downloads.h"
#include "platform/platform_recipe.h"
#include "platform/result.h"

namespace sheetlens {

// The values a number setting may take, both ends included.
struct SettingRange {
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
};

class SettingsRegistry {
  public:
    using Setter = std::function<Status(Component&, const nlohmann::json&)>;

    using Checker = std::function<Status(const nlohmann::json&)>;

    using Range = SettingRange;
    static constexpr Range kNonNegative{.min = 0};

    template <class C>
    class Binder {
      public:
        Binder(std::map<std::string, Setter, std::less<>>& setters,
               std::map<std::string, Checker, std::less<>>& checks)
            : m_setters(setters), m_checks(checks) {}

        template <class T>
        Binder& Field(std::string name, T C::*member, Range range = {}) {
            m_setters[name] = [member, name, range](Component& component,
                                                    const nlohmann::json& value) -> Status {
                T converted{};
                if (Status status = ConvertIn(value, range, converted); !status) {
                    return Error{name + ": " + status.error()};
                }
                static_cast<C&>(component).*member = std::move(converted);
                return {};
            };
            m_checks[name] = [name, range](const nlohmann::json& value) -> Status {
                T converted{};
                if (Status status = ConvertIn(value, range, converted); !status) {
                    return Error{name + ": " + status.error()};
                }
                return {};
            };
            return *this;
        }

      private:
        std::map<std::string, Setter, std::less<>>& m_setters;
        std::map<std::string, Checker, std::less<>>& m_checks;
    };

    // Declares the settings file name of a component class and the settings it takes.
    template <class C>
    Binder<C> Register(std::string className) {
        auto& entry = m_classes[className];
        entry.matches = [](const Component& component) {
            return dynamic_cast<const C*>(&component) != nullptr;
        };
        return Binder<C>(entry.setters, entry.checks);
    }

    // Applies every component section of `settings` (all but "app") to the engine's scene and templates.
    Status Apply(const nlohmann::json& settings, Engine& engine) const;
    // The errors Apply would give for names and value types, without a scene: scenes are built later,
    // some only when the user goes there.
    Status Check(const nlohmann::json& settings) const;

    static Status Convert(const nlohmann::json& value, bool& out);
    static Status Convert(const nlohmann::json& value, int& out);
    static Status Convert(const nlohmann::json& value, float& out);
    static Status Convert(const nlohmann::json& value, std::string& out);
    // Convert, and for numbers a check against `range`.
    template <class T>
    static Status ConvertIn(const nlohmann::json& value, Range range, T& out) {
        if (Status status = Convert(value, out); !status) {
            return status;
        }
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
            if (!(static_cast<double>(out) >= range.min && static_cast<double>(out) <= range.max)) {
                return Error{fmt::format("expected a number from {} to {}, got {}", range.min, range.max,
                                         value.dump())};
            }
        }
        return {};
    }

  private:
    struct ClassEntry {
        std::function<bool(const Component&)> matches;
        std::map<std::string, Setter, std::less<>> setters;
        std::map<std::string, Checker, std::less<>> checks;
    };
    std::map<std::string, ClassEntry, std::less<>> m_classes;
};

// A section of plain settings (the "app" section): one row per setting, with the conversions and ranges
// of SettingsRegistry's fields. A Field row converts the value into the place `at` names; a Rule row
// takes a setting whose shape is its own and returns its whole error text.
template <class S>
class SettingsTable {
  public:
    using Range = SettingRange;
    using Rule = std::function<Status(const nlohmann::json&, S&)>;

    explicit SettingsTable(std::string section) : m_section(std::move(section)) {}

    // `outOfRange`, when given, is the error text of a number outside `range` (after "NAME: ").
    template <class At>
    SettingsTable& Field(const std::string& name, At at, Range range = {}, std::string outOfRange = {}) {
        using T = std::remove_reference_t<decltype(at(std::declval<S&>()))>;
        const std::string where = "settings: " + m_section + "." + name + ": ";
        m_rows[name] = [at, where, range, outOfRange](const nlohmann::json& value, S& into) -> Status {
            T converted{};
            if (Status status = SettingsRegistry::Convert(value, converted); !status) {
                return Error{where + status.error()};
            }
            if (Status inRange = SettingsRegistry::ConvertIn(value, range, converted); !inRange) {
                return Error{where + (outOfRange.empty() ? inRange.error() : outOfRange)};
            }
            at(into) = std::move(converted);
            return {};
        };
        return *this;
    }

    SettingsTable& Custom(const std::string& name, Rule rule) {
        m_rows[name] = std::move(rule);
        return *this;
    }

    // Applies the section of `settings` to `into`, row by row in the file's order; an unknown name, or the
    // first value that does not fit, is an error that names it.
    Status Apply(const nlohmann::json& settings, S& into) const {
        const auto section = settings.find(m_section);
        if (section == settings.end()) {
            return {};
        }
        if (!section->is_object()) {
            return Error{"settings: '" + m_section + "' must be an object"};
        }
        for (const auto& item : section->items()) {
            const auto row = m_rows.find(item.key());
            if (row == m_rows.end()) {
                return Error{"settings: unknown setting '" + m_section + "." + item.key() + "'"};
            }
            if (Status status = row->second(item.value(), into); !status) {
                return status;
            }
        }
        return {};
    }

  private:
    std::string m_section;
    std::map<std::string, Rule, std::less<>> m_rows;
};

// The "app" section: the parts of the platform recipe that the settings decide, and the app's own.
struct AppSettings {
    // Data directory, network mode, platform identity, screen, tracking (field of view, targets, target
    // database), microphone, gallery, video player and link resolver, download limits, picture size cap.
    // The commands add what is theirs (tracker, drawing, services) before the assembly makes the platform.
    PlatformRecipe recipe;
    // The seed of the engine's random numbers, so that runs (the decor's swarm) repeat exactly; none:
    // the engine's fixed default.
    std::optional<std::uint64_t> randomSeed;
    // The catalog checker reports marker pictures whose trackability score (0 to 100) is below this.
    int minTrackability = 40;
};

// The rows of the "app" section; the README's settings table lists the same names.
const SettingsTable<AppSettings>& AppSettingsTable();

// Deeper settings files are refused before they are parsed: printing or copying a value recurses once
// per level.
inline constexpr int kMaxSettingsDepth = 64;

// Reads the settings file as a JSON object; its "app" section into `app`.
Result<nlohmann::json> ReadSettingsFile(const std::string& path);
// ReadSettingsFile, or an empty object when no path is given (the designer settings stand).
Result<nlohmann::json> ReadSettingsFileIfGiven(const std::string& path);

// The whole file as text; the error says "cannot read PATH".
Result<std::string> ReadTextFile(const std::string& path);
// The same for a text; `origin` names it in errors.
Result<nlohmann::json> ParseSettingsText(std::string_view text, const std::string& origin);
Result<AppSettings> ParseAppSettings(const nlohmann::json& settings);

}  // namespace sheetlens
