/*
 * Turns scenario text into steps and plays them against an engine in fixed frames of 1/60 s.
 * ParseScript splits each line into verb and argument without judging either; Run hands the steps
 * in order to RunStep, which tries the built-in verbs before the registered ones, and stops at the
 * first failure. The built-in steps pass time through AdvanceFrames, so the frame observer sees
 * each of their frames. The log steps read the memory sink given to the constructor, which must be
 * attached to the engine's log to hold its lines.
 */
#include "script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/charconv.h"
#include "engine/ui.h"
#include "engine/ui_layout.h"

namespace sheetlens {

namespace {

// The result is a view into `text` and lives no longer than it does. Stripping '\r' lets a script
// with CRLF line ends parse like one with LF, since ParseScript splits at '\n' alone.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The longest span one step may advance: a day of frames. Larger numbers would overflow the frame
// count and run nothing while passing.
constexpr double kMaxStepSeconds = 24 * 60 * 60;
constexpr long kMaxStepFrames = static_cast<long>(kMaxStepSeconds / kScriptFrameSeconds);

// Every number of a step goes through here: the whole argument, finite, within [min, max].
template <class T>
bool ParseStepNumber(std::string_view text, T min, T max, T& out) {
    const auto* end = text.data() + text.size();
    T value{};
    const auto [ptr, ec] = [&] {
        if constexpr (std::is_floating_point_v<T>) {
            return FloatFromChars(text.data(), end, value);
        } else {
            return std::from_chars(text.data(), end, value);
        }
    }();
    // Text left over is a failure: "1.5" read as a whole number stops at the point with value 1
    // and `ptr` short of `end`. The range test is negated because a NaN compares false both ways
    // and would slip past `value < min || value > max`.
    if (ec != std::errc() || ptr != end || !(value >= min && value <= max)) {
        return false;
    }
    out = value;
    return true;
}

// "Name" or "Parent/Name", so that a message tells which of two same-named objects it means.
std::string Named(const SceneObject& object) {
    const SceneObject* parent = object.parent();
    return "'" + (parent != nullptr ? parent->name() + "/" : std::string()) + object.name() + "'";
}

// What a script could click now, for a click that missed: the active objects with an interactable
// button, each name once, in scene order.
std::string ClickableNames(const Engine& engine) {
    std::vector<std::string> names;
    for (const Button* button : engine.FindObjectsOfType<Button>()) {
        const std::string& name = button->gameObject().name();
        if (button->interactable && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names.empty() ? "nothing is clickable now"
                         : "clickable now: " + fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

// RunStep calls Click on the button itself rather than sending a pointer event, so this check is
// what keeps a script from pressing something the user could not get at.
Status ScriptRunner::CheckReached(SceneObject& object) const {
    const Renderer* renderer = m_engine.platform().renderer.get();
    const ScreenSize screen = renderer != nullptr ? renderer->Size()
                                                  : ScreenSize{static_cast<int>(kCanvasReferenceSize.x),
                                                               static_cast<int>(kCanvasReferenceSize.y)};
    ClickReach reach = CheckClickReach(object, screen);
    // Scrolling moves the list, so the reach has to be measured again. There is one attempt: an
    // object still out of view after it is reported as such.
    if (reach.outcome == ClickReach::Outcome::OutOfView && ScrollIntoView(object, screen)) {
        // An item of a list is scrolled to first, as the user would.
        reach = CheckClickReach(object, screen);
    }
    const std::string at = fmt::format("({:.0f}, {:.0f})", reach.point.x, reach.point.y);
    switch (reach.outcome) {
        case ClickReach::Outcome::Reached:
        case ClickReach::Outcome::NotOnCanvas:  // a scene without a canvas has nothing to cover it
            return {};
        case ClickReach::Outcome::OutOfView:
            return Error{Named(object) +
                         " is off the screen or scrolled out of view, so it cannot be clicked"};
        case ClickReach::Outcome::Covered:
            if (reach.cover == nullptr) {
                return Error{Named(object) + " catches no click at its centre " + at};
            }
            return Error{Named(object) + " is covered by " + Named(*reach.cover) +
                         ": a click at its centre " + at + " reaches that instead"};
    }
    return {};
}

// Reports no errors itself: an unknown verb or a bad argument comes to light when RunStep gets to
// it, after the earlier steps have run.
Result<std::vector<ScriptStep>> ParseScript(std::string_view script) {
    std::vector<ScriptStep> steps;
    int lineNumber = 0;
    while (!script.empty()) {
        // Blank and comment lines count too, so that failure messages give the line's number in
        // the script.
        ++lineNumber;
        const auto end = script.find('\n');
        std::string_view line = script.substr(0, end);
        script = end == std::string_view::npos ? std::string_view{} : script.substr(end + 1);
        // Only a line that starts with '#' is a comment, so that texts such as "expect-log #1" stay whole.
        line = Trim(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Splits at the first space and leaves later ones alone: "click Play Button" gives the
        // verb "click" and the argument "Play Button". Without a space the whole line is the verb.
        const auto space = line.find(' ');
        ScriptStep step;
        step.line = lineNumber;
        step.text = std::string(line);
        step.verb = std::string(line.substr(0, space));
        step.argument = space == std::string_view::npos ? "" : std::string(Trim(line.substr(space + 1)));
        steps.push_back(std::move(step));
    }
    return steps;
}

ScriptRunner::ScriptRunner(Engine& engine, std::shared_ptr<MemoryLogSink> logged)
    : m_engine(engine), m_logged(std::move(logged)) {}

void ScriptRunner::AddOperation(std::string name, Operation operation) {
    m_operations[std::move(name)] = std::move(operation);
}

// Replaces an earlier handler of the same verb. One named like a built-in verb is stored but not
// reached, since RunStep looks here last.
void ScriptRunner::AddVerb(std::string verb, Verb handler) {
    m_verbs[std::move(verb)] = std::move(handler);
}

void ScriptRunner::AdvanceFrames(long frames) {
    for (long i = 0; i < frames; ++i) {
        m_engine.Tick(kScriptFrameSeconds);
        if (m_onFrame) {
            m_onFrame(m_engine);
        }
    }
}

bool ScriptRunner::AdvanceUntil(const std::function<bool()>& done, double limitSeconds) {
    // Rounded, not truncated, as dividing by an inexact 1/60 may land just under a whole number;
    // 60 s gives 3600 frames.
    const long limit = std::lround(limitSeconds / kScriptFrameSeconds);
    for (long i = 0; i < limit; ++i) {
        // Tested before each frame, so a condition that already holds costs no frame time. The
        // test after the loop covers the last frame.
        if (done()) {
            return true;
        }
        AdvanceFrames(1);
    }
    return done();
}

Status ScriptRunner::RunStep(const ScriptStep& step) {
    const std::string& argument = step.argument;
    if (step.verb == "frames") {
        long frames = 0;
        if (!ParseStepNumber(argument, 0L, kMaxStepFrames, frames)) {
            return Error{fmt::format("expected a whole number of frames from 0 to {}", kMaxStepFrames)};
        }
        AdvanceFrames(frames);
        return {};
    }
    if (step.verb == "seconds") {
        double seconds = 0;
        if (!ParseStepNumber(argument, 0.0, kMaxStepSeconds, seconds)) {
            return Error{fmt::format("expected a number of seconds from 0 to {}", kMaxStepSeconds)};
        }
        // Rounds up to whole frames: 0.11 s is 6.6 frames and advances 7. The 1e-6 taken off first
        // keeps a quotient such as 6.0000000001, a rounding leftover, from becoming 7 frames
        // instead of 6.
        AdvanceFrames(std::lround(std::ceil(seconds / kScriptFrameSeconds - 1e-6)));
        return {};
    }
    if (step.verb == "click") {
        // Inactive objects are searched too, so that a hidden button and a misspelt name get
        // different messages.
        SceneObject* object = m_engine.Find(argument, IncludeInactive::Yes);
        if (object == nullptr) {
            return Error{"no object named '" + argument + "'; " + ClickableNames(m_engine)};
        }
        if (!object->activeInHierarchy()) {
            return Error{"'" + argument + "' is not active, so it cannot be clicked; " +
                         ClickableNames(m_engine)};
        }
        auto* button = object->GetComponent<Button>();
        if (button == nullptr) {
            return Error{"'" + argument + "' has no button; " + ClickableNames(m_engine)};
        }
        // Comes after the active and button checks because it may scroll a list, which a click
        // that fails anyway should not do.
        if (Status reached = CheckReached(*object); !reached) {
            return reached;
        }
        if (!button->Click()) {
            return Error{"'" + argument + "' cannot be clicked"};
        }
        return {};
    }
    if (step.verb == "call") {
        const auto operation = m_operations.find(argument);
        if (operation == m_operations.end()) {
            return Error{"unknown operation '" + argument + "'"};
        }
        return operation->second(m_engine);
    }
    if (step.verb == "expect-log" || step.verb == "expect-no-log") {
        const bool present = m_logged->CountContaining(argument) > 0;
        if (step.verb == "expect-log" && !present) {
            return Error{"no line logged so far contains it"};
        }
        if (step.verb == "expect-no-log" && present) {
            return Error{"a line logged so far contains it"};
        }
        return {};
    }
    if (step.verb == "expect-active" || step.verb == "expect-inactive") {
        SceneObject* object = m_engine.Find(argument, IncludeInactive::Yes);
        // A missing object fails `expect-inactive` as well, so a misspelt name does not pass for
        // an inactive object.
        if (object == nullptr) {
            return Error{"no object named '" + argument + "'"};
        }
        const bool wanted = step.verb == "expect-active";
        if (object->activeInHierarchy() != wanted) {
            return Error{wanted ? "it is inactive" : "it is active"};
        }
        return {};
    }
    if (step.verb == "wait-active") {
        const bool active = AdvanceUntil(
            [&] {
                // Looked up anew on each test, since a pointer kept across frames could dangle
                // after a scene change. A name that does not exist yet counts as not active yet.
                SceneObject* object = m_engine.Find(argument, IncludeInactive::Yes);
                return object != nullptr && object->activeInHierarchy();
            },
            kWaitLimitSeconds);
        return active ? Status{} : Status{Error{"it did not become active"}};
    }
    if (step.verb == "expect-scene") {
        if (m_engine.sceneName() != argument) {
            return Error{"the running scene is '" + m_engine.sceneName() + "'"};
        }
        return {};
    }
    if (step.verb == "wait-scene") {
        const bool reached =
            AdvanceUntil([&] { return m_engine.sceneName() == argument; }, kWaitLimitSeconds);
        return reached ? Status{}
                       : Status{Error{"the running scene is still '" + m_engine.sceneName() + "'"}};
    }
    if (step.verb == "wait-log") {
        const bool logged =
            AdvanceUntil([&] { return m_logged->CountContaining(argument) > 0; }, kWaitLimitSeconds);
        return logged ? Status{} : Status{Error{"no such line was logged"}};
    }
    if (const auto verb = m_verbs.find(step.verb); verb != m_verbs.end()) {
        return verb->second(m_engine, argument);
    }
    return Error{"unknown step '" + step.verb + "'"};
}

Status ScriptRunner::Run(const std::vector<ScriptStep>& steps) {
    for (const ScriptStep& step : steps) {
        if (Status status = RunStep(step); !status) {
            return Error{"line " + std::to_string(step.line) + ": " + step.text + ": " + status.error()};
        }
    }
    return {};
}

// Mode "w" empties an existing file. If opening fails, `m_file` is null: ok() tells the caller,
// and Write and the destructor do nothing.
ScriptLogFileSink::ScriptLogFileSink(const std::string& path) : m_file(std::fopen(path.c_str(), "w")) {}

ScriptLogFileSink::~ScriptLogFileSink() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

std::string ScriptLogFileSink::Escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            // Doubled to keep the escapes unambiguous: a line feed becomes \n, while a backslash
            // followed by an n in the entry becomes \\n.
            case '\\':
                escaped += "\\\\";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

void ScriptLogFileSink::Write(const LogLine& line) {
    if (m_file == nullptr) {
        return;
    }
    const std::string escaped = Escape(line.text);
    std::fputs(line.level == LogLevel::Error ? "E " : "I ", m_file);
    std::fwrite(escaped.data(), 1, escaped.size(), m_file);
    std::fputc('\n', m_file);
    // Flushed per entry, so that the lines so far are in the file even if the run ends abruptly.
    std::fflush(m_file);
}

}  // namespace sheetlens
