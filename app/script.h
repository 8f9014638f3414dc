#pragma once

// Headless scenario scripts: one step per line, `#` starts a comment.
//
//   frames N            advance N frames (60 per second)
//   seconds S           advance whole frames until S seconds have passed
//   network on|off      switch network reachability
//   click NAME          click the button on the object of that name, as a click at its centre would: it
//                       must be active in the hierarchy, in view, and not covered by anything that
//                       catches clicks (the message names what covers it)
//   call C.OPERATION    run a public operation that the scene binds to a button
//   expect-log TEXT     some line logged so far contains TEXT
//   expect-no-log TEXT  no line logged so far contains TEXT
//   expect-active NAME / expect-inactive NAME
//                       the object's active-in-hierarchy state
//   expect-scene NAME   the running scene is NAME
//   wait-active NAME / wait-log TEXT / wait-scene NAME
//                       advance frames until the object is active / a line contains TEXT / the scene
//                       NAME runs, failing after 60 seconds of frame time (downloads take wall-clock
//                       time, frames do not)
//
// Further verbs (tracker events, camera files) are added by the subsystems that own them.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "platform/result.h"

namespace sheetlens {

struct ScriptStep {
    int line = 0;
    std::string verb;
    std::string argument;
    std::string text;  // the line as written, for failure messages
};

Result<std::vector<ScriptStep>> ParseScript(std::string_view script);

inline constexpr double kScriptFrameSeconds = 1.0 / 60;
// How long the wait-... steps (and the steps that wait for a target) advance at most, in frame time.
inline constexpr double kWaitLimitSeconds = 60;

class ScriptRunner {
  public:
    using Operation = std::function<Status(Engine&)>;
    using Verb = std::function<Status(Engine&, const std::string& argument)>;

    ScriptRunner(Engine& engine, std::shared_ptr<MemoryLogSink> logged);

    // `call NAME` runs it.
    void AddOperation(std::string name, Operation operation);
    // A further verb; also how `network` is wired to the app's switch.
    void AddVerb(std::string verb, Verb handler);
    // Called after every frame the script advances: progress printing, or pacing the frames so that
    // transfers on other machines get wall-clock time to arrive.
    void OnFrame(std::function<void(Engine&)> observer) { m_onFrame = std::move(observer); }

    // Runs the steps in order; the first failing step ends the run with "line N: STEP: reason".
    Status Run(const std::vector<ScriptStep>& steps);
    Status RunStep(const ScriptStep& step);

    void AdvanceFrames(long frames);
    // Advances frames until `done` holds, at most `limitSeconds` of frame time; false when it never did.
    bool AdvanceUntil(const std::function<bool()>& done, double limitSeconds);

  private:
    // Whether a click at the centre of `object` on the screen reaches it; an error naming the cover.
    Status CheckReached(SceneObject& object) const;

    Engine& m_engine;
    std::shared_ptr<MemoryLogSink> m_logged;
    std::map<std::string, Operation, std::less<>> m_operations;
    std::map<std::string, Verb, std::less<>> m_verbs;
    std::function<void(Engine&)> m_onFrame;
};

// Writes every entry as "I " or "E " and the text, one entry a line, with line feeds, carriage
// returns and backslashes inside an entry written as \n, \r and \\.
class ScriptLogFileSink final : public LogSink {
  public:
    explicit ScriptLogFileSink(const std::string& path);
    ~ScriptLogFileSink() override;
    ScriptLogFileSink(const ScriptLogFileSink&) = delete;
    ScriptLogFileSink& operator=(const ScriptLogFileSink&) = delete;

    bool ok() const { return m_file != nullptr; }
    void Write(const LogLine& line) override;

    static std::string Escape(std::string_view text);

  private:
    std::FILE* m_file = nullptr;
};

}  // namespace sheetlens
