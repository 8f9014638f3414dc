#pragma once

// Running the main scene: the headless scenario runner behind `sheetlens run --headless` and the
// self-contained demo behind `sheetlens demo`.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_platform.h"
#include "engine/engine.h"

namespace sheetlens {

// The main scene on the app platform, with the settings file applied, ready to tick.
class Viewer {
public:
    // Builds everything; an error (bad settings, unknown platform) leaves the viewer unusable.
    static Result<std::unique_ptr<Viewer>> Create(const nlohmann::json& settings);

    Engine& engine() { return *m_engine; }
    SwitchableNetwork& network() { return *m_network; }
    const std::shared_ptr<MemoryLogSink>& logged() const { return m_logged; }

private:
    Viewer() = default;
    std::unique_ptr<Engine> m_engine;
    SwitchableNetwork* m_network = nullptr;
    std::shared_ptr<MemoryLogSink> m_logged = std::make_shared<MemoryLogSink>();
};

// sheetlens run --headless --settings FILE --script FILE [--log FILE]
int RunHeadless(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// sheetlens demo [--samples DIR] [--data DIR]
int RunDemo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sheetlens
