// `sheetlens run`: a command of the desktop's executable, over the portable session (session.h).

#include <algorithm>
#include <ostream>
#include <thread>

#include "command_line.h"
#include "exit_codes.h"
#include "main_scene.h"
#include "platform/files.h"
#include "script.h"
#include "session.h"

namespace sheetlens {

namespace {

// This text is also the user's list of script steps. Nothing here checks it against the verbs the
// runner knows, so a step that is added or changed has to be changed here by hand.
constexpr std::string_view kUsage =
    R"(usage: sheetlens run --headless --settings FILE --script FILE [--log FILE]
  Runs the main scene without a window at 60 frames per second, playing a scenario script, one step
  a line ("#" starts a comment line); the run starts in the loading scene and frames are drawn off
  screen (app.screen, default 720x1280). Steps:
    frames N, seconds S          advance that many frames, or that much frame time
    network on|off               the network as the app sees it
    click NAME                   click the button of the active object NAME
    call COMPONENT.OPERATION     run a public operation bound to a button of the scene
    expect-log TEXT, expect-no-log TEXT
                                 a line logged so far contains TEXT, or none does
    expect-active NAME, expect-inactive NAME, expect-scene NAME
    wait-active NAME, wait-log TEXT, wait-scene NAME
                                 advance until true, at most 60 s of frame time
    tracker found|tracking|lost NAME
                                 the scripted camera sees the marker of the target NAME (found
                                 waits up to 60 s for that target to be loaded), keeps seeing it,
                                 or loses it
    camera FILE [N]              play a video file through the real tracking engine instead,
                                 one video frame per app frame: the next N frames, or to the end
    screenshot FILE              write the last drawn frame as PNG
    dispatch-json TEXT           show the JSON content description TEXT, as a cloud target would
    dispatch-row NAME            show the row of the generated target NAME (its picture's file
                                 name), as its recognition would; waits up to 60 s for the target
    expect-texture NAME          the picture or video plane NAME shows a picture
    reload                       read both sheets again now, as the live preview does, and wait for
                                 it: a changed sheet is checked (the findings go to the strip at the
                                 top, WatchFindings) and reloaded in place
    watch on|off                 read the sheets again every few seconds (CatalogWatch.intervalSeconds)
  The log file holds every debug log entry as "I " or "E " and its text.
)";

}  // namespace

const Command kRunCommand{"run", "Runs the main scene without a window, playing a scenario script", kUsage,
                          &RunHeadless};

// Checks what can be checked cheaply before anything is built: the arguments, the settings, then
// the whole script, so a step that does not parse ends the run before a session exists. After that
// it creates the session, connects the log file and lets the runner play the steps. Each failure
// is written to `err` and ends in a failing exit code.
int RunHeadless(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    bool headless = false;
    std::string settingsPath;
    std::string scriptPath;
    std::string logPath;
    CommandLine commandLine(kRunCommand);
    commandLine.parser().add_flag("--headless", headless);
    commandLine.parser().add_option("--settings", settingsPath);
    commandLine.parser().add_option("--script", scriptPath);
    commandLine.parser().add_option("--log", logPath);
    if (const std::optional<int> exit = commandLine.Parse(args, out, err)) {
        return *exit;
    }
    // The flag has to be given although this command has no other mode; without it the user is
    // pointed to the command that opens a window.
    if (!headless) {
        return commandLine.Usage(
            err, "runs are headless (--headless); 'sheetlens view' opens the viewer in a window");
    }
    if (scriptPath.empty()) {
        return commandLine.Usage(err, "--script FILE is required");
    }
    const std::optional<nlohmann::json> settings = ReadCommandSettings(settingsPath, err);
    if (!settings) {
        return kExitFailure;
    }
    Result<std::string> script = ReadTextFile(scriptPath);
    if (!script) {
        err << "sheetlens run: " << script.error() << '\n';
        return kExitFailure;
    }
    Result<std::vector<ScriptStep>> steps = ParseScript(*script);
    if (!steps) {
        err << "sheetlens run: " << steps.error() << '\n';
        return kExitFailure;
    }

    // The log file comes first so that it also holds what the scene logs while it is built.
    std::shared_ptr<ScriptLogFileSink> logFile;
    // Opened before the session is created, so a path that cannot be written ends the run early.
    // Without --log the pointer stays null, which the code below checks before using it.
    if (!logPath.empty()) {
        logFile = std::make_shared<ScriptLogFileSink>(logPath);
        if (!logFile->ok()) {
            err << "sheetlens run: cannot write " << logPath << '\n';
            return kExitFailure;
        }
    }
    // A script that plays camera files needs the real engine; otherwise the tracker is scripted.
    const bool camera =
        std::any_of(steps->begin(), steps->end(), [](const ScriptStep& s) { return s.verb == "camera"; });
    // The tracker is chosen once, at creation, so a single camera step anywhere in the script
    // selects the real engine for the whole run, including the steps before it.
    Result<std::unique_ptr<Session>> created = Session::Create(
        *settings, camera ? TrackerChoice::Camera : TrackerChoice::Scripted, DrawingChoice::Offscreen);
    if (!created) {
        err << created.error() << '\n';
        return kExitFailure;
    }
    // The first star opens the result, the second the unique_ptr in it. `created` keeps the
    // ownership and has to stay in scope as long as `v` is used.
    Session& v = **created;
    if (logFile) {
        // What was logged during creation is only in the session's own record, since the file sink
        // was not attached yet. Those lines are copied first and the sink added afterwards, which
        // keeps the file in the order of the log.
        for (const LogLine& line : v.logged()->Lines()) {
            logFile->Write(line);
        }
        v.engine().log().AddSink(logFile);
    }
    ScriptRunner runner(v.engine(), v.logged());
    // The scene's operations and the verbs that work on the session are added before Run, so that
    // the steps can use them.
    AddMainSceneOperations(runner);
    AddRunnerVerbs(runner, v);
    // Scripts count frame time, not real time. This sleep spends some real time on each frame,
    // which lets work on other threads get on while the script waits for it.
    runner.OnFrame([](Engine&) { std::this_thread::sleep_for(kHeadlessFramePacing); });
    if (Status status = runner.Run(*steps); !status) {
        err << "sheetlens run: " << status.error() << '\n';
        return kExitFailure;
    }
    // The frame count comes from the engine's clock, not from the script, so frames spent in
    // waiting steps are in it too.
    out << "script passed: " << steps->size() << " steps, " << v.engine().time().frameCount << " frames\n";
    return kExitOk;
}

}  // namespace sheetlens
