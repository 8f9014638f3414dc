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
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "platform/downloads.h"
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

enum class NetworkMode : std::uint8_t { Auto, On, Off };

// The "app" section.
struct AppSettings {
    std::string dataDirectory;  // empty: the per-user data directory
    NetworkMode network = NetworkMode::Auto;
    std::string platform;  // empty: this desktop
    // The tracking engine's camera and targets (used when a camera feeds the real engine).
    float fieldOfView = 60;      // horizontal, degrees
    int maxTrackedTargets = 1;   // 1 to 4
    std::string targetDatabase;  // folder or http(s) base URL of cloud targets; empty: none
    // fieldOfView was given in the file: the lens is known and used as is, not estimated from the views.
    bool fieldOfViewSet = false;
    // The seed of the engine's random numbers, so that runs (the decor's swarm) repeat exactly; none:
    // the engine's fixed default.
    std::optional<std::uint64_t> randomSeed;
    // The catalog checker reports marker pictures whose trackability score (0 to 100) is below this.
    int minTrackability = 40;
    // The microphone recordings take their sound from: empty for the device's first, "none" for none, or
    // a device's name.
    std::string microphone;
    // The folder that holds the gallery album; empty: the user's pictures directory.
    std::string galleryDirectory;
    // The drawn screen of headless runs (and the window's first size), in pixels.
    int screenWidth = 720;
    int screenHeight = 1280;
    // The video link resolver program and its fixed arguments (the link is added as the last one);
    // empty: video-hosting links are not resolved. Not given: the shipped resolve-video-link script,
    // when yt-dlp is on the PATH.
    std::vector<std::string> videoLinkResolver;
    bool videoLinkResolverGiven = false;
    double videoLinkResolverTimeout = 30;  // seconds
    // The video player's own settings.
    bool videoLoop = true;
    bool videoAutostart = false;
    float videoVolume = 1;
    // Not read from the file: runs whose frames do not follow the wall clock set it.
    bool lockstepVideo = false;
    // "downloadLimits": {"pictures": {"maxBytes": 33554432, "minBytesPerSecond": 1024,
    // "rateWindowSeconds": 30, "timeLimitSeconds": 120}, ...}, by kind: tables, pictures, audio, video,
    // packages, other; what a kind leaves out keeps its default. Beside the kinds, "maxInMemoryBytes"
    // (default 4 MiB): longer bodies are kept in a temp file in the data directory, not in memory.
    DownloadLimitTable downloadLimits;
    // Pictures whose header names more pixels than this many million are refused before decoding.
    double maxPictureMegapixels = 64;
};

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
