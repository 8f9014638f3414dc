/*
 * Dispatches on the first argument and passes the rest to that command's own function, whose
 * return value is handed back unchanged as the exit code. Run, reset, view, target, track and demo
 * need nothing but their arguments and the two streams. Two commands are prepared here first: lint
 * is created from a module, which can fail before its arguments are looked at, and catalog is
 * given a desktop platform whose settings are the defaults apart from the error callback.
 */
#include "commands.h"

#include <ostream>

#include "catalog_command.h"
#include "demo_command.h"
#include "headless_runner.h"
#include "lint_command.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/desktop/modules/backend_module.h"
#include "reset_command.h"
#include "target_command.h"
#include "track_command.h"
#include "view_command.h"

namespace sheetlens {

namespace {

// A raw string, printed exactly as laid out here, indentation and line breaks included. It is kept
// in step with the code by hand: a new command needs a branch in RunCommandLine as well as an
// entry here, and a changed option or script step needs its text changed too. The steps
// dispatch-json, dispatch-row and expect-texture, for instance, are defined in AddDispatchVerbs,
// and the catalog line is repeated in that command's own usage text.
constexpr const char* kUsage = R"(usage: sheetlens COMMAND [ARGS]

Commands:
  catalog markers|categories FILE|URL [--locale TAG]
        Reads a marker or category table from a file or an http(s) URL and prints one JSON object
        per record. Exits with 2 and the reason on standard error when the table is rejected.
        --locale TAG  number format for decimals without a point (en-US, de-DE, ...); default: the
                      environment's locale (LC_ALL, LC_NUMERIC, LANG)
  lint (--settings FILE | --markers FILE|URL --categories FILE|URL) [--offline] [--json] [--data DIR]
        [--min-score N] [--timeout S] [--jobs N] [--locale TAG]
        Checks a catalog before it reaches users: both tables, every row's cells, cache and target
        names, the content links, and the marker pictures' trackability and likeness. Exits with 0
        without errors, 1 with errors, 2 when a table cannot be read.
  view [--settings FILE] [--camera N|FILE] [--synthetic] [--demo] [--script FILE] [--log FILE]
        The viewer in a window: the webcam (device N, default 0), a video file on a loop, or the
        synthetic camera; --demo serves the sample catalog; --script plays a script in the window.
  run --headless --settings FILE --script FILE [--log FILE]
        Runs the main scene without a window at 60 frames per second, playing a scenario script,
        one step a line ("#" starts a comment line); the run starts in the loading scene and frames
        are drawn off screen (app.screen, default 720x1280). Steps:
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
        The log file holds every debug log entry as "I " or "E " and its text.
  demo [--samples DIR] [--data DIR]
        Serves the sample catalog on 127.0.0.1 and runs the catalog road headless: start, list,
        first category, download, walk, start offer; then lists what is in the cache.
  target build PICTURE OUT [--name NAME] [--scale WIDTH]
        Builds an image target from a PNG or JPEG picture and writes its target data file.
  target rate PICTURE
        Prints the picture's trackability score (0 to 100) and the reasons behind it, so that a poor
        marker can be told before it is printed.
  reset [--settings FILE]
        Empties the preference store of the data directory (the settings file's app.dataDirectory):
        every category counts as never fetched, and the next fetch of one treats its cached files as
        outdated and downloads them again. Cached files are not deleted by the reset itself.
  track VIDEO|--camera N TARGET... [--fov DEGREES] [--max-targets N] [--frames N]
        Plays a video file or a webcam through the tracking engine with the given targets (pictures
        or target data files) and prints one JSON line per frame: the frame number and, per target,
        its name, state (found, tracking, lost), corners in frame pixels and pose.
  help, --help
        Shows this text.
)";

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Has to come before front() and begin() + 1, which need at least one argument. The text goes
    // to err with exit code 64 here, while an explicit help request prints it to out and returns
    // 0.
    if (args.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    const std::string& command = args.front();
    // The arguments "catalog markers m.csv" give the command catalog and the rest {markers,
    // m.csv}. With a command alone the rest is empty, and the command itself decides whether that
    // is enough.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return kExitOk;
    }
    if (command == "run") {
        return RunHeadless(rest, out, err);
    }
    if (command == "reset") {
        return RunResetCommand(rest, out, err);
    }
    if (command == "view") {
        return RunView(rest, out, err);
    }
    if (command == "target") {
        return RunTargetCommand(rest, out, err);
    }
    if (command == "lint") {
        // The module is asked for only in this branch, so a failure to create the command ends
        // lint with exit code 1 and leaves the other commands usable.
        Result<std::unique_ptr<LintCommand>> lint =
            CreateFromModule<LintCommand>(kLintModule, kLintModuleEntry);
        if (!lint) {
            err << "sheetlens lint: " << lint.error() << '\n';
            return kExitFailure;
        }
        return (*lint)->Run(rest, out, err);
    }
    if (command == "track") {
        return RunTrackCommand(rest, out, err);
    }
    if (command == "demo") {
        return RunDemo(rest, out, err);
    }
    if (command == "catalog") {
        DesktopSettings settings;
        // Backend errors without a caller are printed as they come but do not change the exit
        // code, which RunCatalogCommand alone decides. The callback refers to err, which outlives
        // the local platform.
        settings.onError = [&err](std::string_view line) { err << line << '\n'; };
        Platform platform = MakeDesktopPlatform(settings);
        return RunCatalogCommand(rest, platform, out, err);
    }
    // Names are compared exactly, so "View" with a capital ends here. The blank line sets the
    // message apart from the long usage text.
    err << "sheetlens: unknown command '" << command << "'\n\n" << kUsage;
    return kExitUsage;
}

}  // namespace sheetlens
