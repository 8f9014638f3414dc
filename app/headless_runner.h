#pragma once

// The main scene on the app platform without a window: the scenario runner behind
// `sheetlens run --headless`, which the demo drives too.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_platform.h"
#include "command.h"
#include "engine/engine.h"

namespace sheetlens {

// Headless frames stand for 1/60 s each but run much faster; this much wall-clock time per frame lets
// transfers keep up with the scene without making a 10-second scenario last 10 seconds.
inline constexpr std::chrono::microseconds kHeadlessFramePacing{1000};

class ScriptRunner;
class ScriptedTracker;

// Which tracker the main scene's targets register with.
enum class TrackerKind : std::uint8_t {
    Scripted,  // driven by `tracker found|tracking|lost` script steps
    Camera,    // the real engine, on camera frames
};

// How frames are drawn.
enum class Drawing : std::uint8_t {
    None,       // the null renderer: nothing is drawn (catalog roads, the demo)
    Offscreen,  // the GL renderer off screen, or the null renderer with one info line when none can be made
};

// The main scene on the app platform, with the settings file applied, ready to tick.
class HeadlessRunner {
  public:
    // Builds everything; an error (bad settings, unknown platform) leaves the viewer unusable. A given
    // `renderer` (a window's) draws instead of what `drawing` asks for.
    static Result<std::unique_ptr<HeadlessRunner>> Create(const nlohmann::json& settings,
                                                          TrackerKind tracker = TrackerKind::Scripted,
                                                          Drawing drawing = Drawing::None,
                                                          std::unique_ptr<Renderer> renderer = nullptr);

    ~HeadlessRunner();
    HeadlessRunner(const HeadlessRunner&) = delete;
    HeadlessRunner& operator=(const HeadlessRunner&) = delete;

    Engine& engine() { return *m_engine; }
    SwitchableNetwork& network() { return *m_network; }
    // The scripted tracker of a Scripted viewer, else nullptr.
    ScriptedTracker* scriptedTracker() const { return m_scripted; }
    // The platform camera of a Camera runner, else nullptr.
    CameraService* camera() const { return m_camera; }
    const std::shared_ptr<MemoryLogSink>& logged() const { return m_logged; }

  private:
    HeadlessRunner() = default;
    std::unique_ptr<Engine> m_engine;
    SwitchableNetwork* m_network = nullptr;
    ScriptedTracker* m_scripted = nullptr;
    CameraService* m_camera = nullptr;
    std::function<void()> m_detachLog;
    std::shared_ptr<MemoryLogSink> m_logged = std::make_shared<MemoryLogSink>();
};

// The script steps every run offers: network on|off, the tracker or camera steps, and screenshot FILE.
void AddRunnerVerbs(ScriptRunner& runner, HeadlessRunner& headless);

extern const Command kRunCommand;

// sheetlens run --headless --settings FILE --script FILE [--log FILE]
int RunHeadless(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
