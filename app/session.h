#pragma once

// A viewer session: settings -> recipe -> platform -> engine -> scenes. `sheetlens run` plays scripts in
// it without a window, the demo drives it, and `sheetlens view` runs it in a window.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "engine/engine.h"
#include "platform/platform_recipe.h"
#include "platform/switchable_network.h"
#include "settings.h"

namespace sheetlens {

// Headless frames stand for 1/60 s each but run much faster; this much wall-clock time per frame lets
// transfers keep up with the scene without making a 10-second scenario last 10 seconds.
inline constexpr std::chrono::microseconds kHeadlessFramePacing{1000};

class ScriptRunner;
class ScriptedTracker;

// The main scene on the platform this build is for, with the settings file applied, ready to tick.
class Session {
  public:
    // Builds everything; an error (bad settings, unknown platform, a window that cannot draw) leaves the
    // viewer unusable. DrawingChoice::Window draws into `window`, which must outlive the session.
    static Result<std::unique_ptr<Session>> Create(const nlohmann::json& settings,
                                                   TrackerChoice tracker = TrackerChoice::Scripted,
                                                   DrawingChoice drawing = DrawingChoice::Null,
                                                   Window* window = nullptr);

    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Engine& engine() { return *m_engine; }
    SwitchableNetwork& network() { return *m_network; }
    // The scripted tracker of a Scripted viewer, else nullptr.
    ScriptedTracker* scriptedTracker() const { return m_scripted; }
    // The platform camera of a Camera runner, else nullptr.
    CameraService* camera() const { return m_camera; }
    const std::shared_ptr<MemoryLogSink>& logged() const { return m_logged; }

  private:
    Session() = default;
    std::unique_ptr<Engine> m_engine;
    SwitchableNetwork* m_network = nullptr;
    ScriptedTracker* m_scripted = nullptr;
    CameraService* m_camera = nullptr;
    std::function<void()> m_detachLog;
    std::shared_ptr<MemoryLogSink> m_logged = std::make_shared<MemoryLogSink>();
};

// The script steps every run offers: network on|off, the tracker or camera steps, and screenshot FILE.
void AddRunnerVerbs(ScriptRunner& runner, Session& headless);

// `sheetlens run`, a command of the desktop's executable (run_command.cpp, not built for the web).
extern const Command kRunCommand;

// sheetlens run --headless --settings FILE --script FILE [--log FILE]
int RunHeadless(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
