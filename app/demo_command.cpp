/*
 * Plays a fixed tour of the sample catalog without a display and reports what it left behind.
 * RunDemo starts the sample server, builds a Session from the settings that server gives for the
 * data directory, and feeds short scripts to a ScriptRunner. Each script relies on the state the
 * one before it reached, so the first failure ends the run with the session's log on `err`. After
 * the last step it lists the cached files and the image targets found in the engine.
 */
#include "demo_command.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <thread>

#include "command_line.h"
#include "exit_codes.h"
#include "platform/desktop/modules/install_layout.h"
#include "sample_server.h"
#include "script.h"
#include "session.h"
#include "tracking/image_target_controller.h"

namespace sheetlens {

namespace {

std::string MakeTempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sheetlens-demo-XXXXXX").string();
    // mkdtemp creates the folder and fills in the X's; an empty string means that it failed.
    // RunDemo does not delete the folder at its end.
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

constexpr std::string_view kUsage = R"(usage: sheetlens demo [--samples DIR] [--data DIR]
  Serves the sample catalog on 127.0.0.1 and runs the catalog road headless: start, list, first
  category, download, walk, start offer; then lists what is in the cache.
  --samples DIR  the catalog to serve (default: PREFIX/share/sheetlens/samples of
                 the installed executable, or the source tree's beside a build)
  --data DIR     the data directory (default: a new temporary directory)
)";

}  // namespace

const Command kDemoCommand{"demo", "Serves the sample catalog and runs the catalog road headless", kUsage,
                           &RunDemo};

int RunDemo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // The default is in place before Parse, which overwrites it only when --samples is given.
    std::string samples = SamplesDirectory(ExecutablePath(), ThisBuild());
    std::string data;
    CommandLine commandLine(kDemoCommand);
    commandLine.parser().add_option("--samples", samples);
    commandLine.parser().add_option("--data", data);
    if (const std::optional<int> exit = commandLine.Parse(args, out, err)) {
        return *exit;
    }
    // Made only after Parse has let the command run, so --help or a usage error leaves no folder
    // behind.
    if (data.empty()) {
        data = MakeTempDirectory();
    }
    // Declared before the session and therefore destroyed after it: the server outlives everything
    // that downloads from it.
    Result<std::unique_ptr<SampleServer>> server = SampleServer::Start(samples);
    if (!server) {
        err << "sheetlens demo: " << server.error() << '\n';
        return kExitFailure;
    }
    out << "Serving " << samples << " at " << (*server)->baseUrl() << "\n";
    out << "Data directory: " << data << "\n";

    // The settings come from the running server, so it has to be started before the session can be
    // created.
    const nlohmann::json settings = (*server)->Settings(data);
    Result<std::unique_ptr<Session>> headless = Session::Create(settings);
    if (!headless) {
        err << "sheetlens demo: " << headless.error() << '\n';
        return kExitFailure;
    }
    Session& v = **headless;
    ScriptRunner runner(v.engine(), v.logged());
    // Spaces the frames out in real time; without the sleep the loop would run them back to back
    // while the downloads are under way.
    runner.OnFrame([](Engine&) { std::this_thread::sleep_for(kHeadlessFramePacing); });

    // `what` is the heading printed before the step; `script` is the text given to ParseScript,
    // one instruction a line.
    struct DemoStep {
        const char* what;
        const char* script;
    };
    const auto play = [&](const DemoStep& step) {
        out << "==> " << step.what << "\n";
        Result<std::vector<ScriptStep>> steps = ParseScript(step.script);
        if (Status status = runner.Run(*steps); !status) {
            err << "sheetlens demo: " << status.error() << "\n";
            // The log collected so far follows the error, since the reason a wait or an
            // expectation failed often shows only there.
            for (const std::string& line : v.logged()->Texts()) {
                err << "  | " << PlainLogText(line) << "\n";
            }
            return false;
        }
        return true;
    };
    // The order matters: the tables must have arrived before the list can be built, and the list
    // must be there before an item can be clicked.
    const DemoStep opening[] = {
        {"Start: download the marker table, then the category table", "wait-log Categories Amount: "},
        {"The category list is built item by item", "wait-active 2\nframes 2"},
        {"Open the first category", "click 1"},
    };
    for (const DemoStep& step : opening) {
        if (!play(step)) {
            return kExitFailure;
        }
    }
    // A data directory that an earlier run filled already holds the category: its versions are compared
    // instead of offering the download.
    const bool fresh = v.engine().Find("DownloadPanel") != nullptr;
    // Both variants end by waiting for StartPanel, so the closing check below fits either. They
    // differ in what they expect of DownloadPanel, and only the fresh one clicks DownloadButton.
    const DemoStep fetch = fresh ? DemoStep{"Download: the walk fetches the category's marker pictures and generates "
                                            "their targets",
                                            "expect-active DownloadPanel\nclick DownloadButton\nwait-active StartPanel"}
                                 : DemoStep{"Downloaded before: the walk checks the cached pictures' versions and "
                                            "generates their targets",
                                            "expect-inactive DownloadPanel\nwait-active StartPanel"};
    // "||" stops at the first failure, so the closing check is not played after a failed fetch.
    if (!play(fetch) || !play({"The walk has ended: the start offer is shown and the cache panel is gone",
                               "expect-inactive CachePanel"})) {
        return kExitFailure;
    }

    out << "\nIn the cache (" << data << "):\n";
    std::vector<std::filesystem::directory_entry> files;
    // Error codes, not exceptions: a data directory that cannot be listed lists as empty.
    std::error_code listError;
    for (const auto& entry : std::filesystem::directory_iterator(data, listError)) {
        // Only files directly in the data directory are listed; subfolders are neither shown nor
        // entered.
        if (entry.is_regular_file(listError)) {
            files.push_back(entry);
        }
    }
    // A directory is read in no particular order; sorting by path gives the same files the same
    // listing on each run.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& entry : files) {
        out << "  " << entry.path().filename().string() << "  " << entry.file_size(listError) << " bytes\n";
    }
    // Targets on inactive objects are counted too; without IncludeInactive::Yes they would be
    // missing from the total.
    const auto targets = v.engine().FindObjectsOfType<ImageTargetController>(IncludeInactive::Yes);
    out << "Generated image targets: " << targets.size() << "\n";
    for (const ImageTargetController* target : targets) {
        out << "  " << target->gameObject().name() << " <- " << target->TargetPath << "\n";
    }
    out << "Frames: " << v.engine().time().frameCount << ", debug log lines: " << v.logged()->Lines().size()
        << "\n";
    // Success depends on the steps alone: an empty cache listing or a count of 0 targets does not
    // change the exit code.
    return kExitOk;
}

}  // namespace sheetlens
