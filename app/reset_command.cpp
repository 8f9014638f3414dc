/*
 * Empties the preference store from the command line by running the component that does it in a
 * small scene of its own. RunResetCommand reads the settings, builds a platform and an engine on
 * it, then loads the scene, ticks it once and unloads it. Errors the platform reports on the way
 * go to a shared flag, and that flag decides the exit code at the end.
 */
#include "reset_command.h"

#include <memory>
#include <ostream>

#include "command_line.h"
#include "exit_codes.h"
#include "platform/make_platform.h"
#include "platform/storage_layout.h"
#include "settings.h"
#include "shell/delete_cache.h"

namespace sheetlens {

namespace {

constexpr std::string_view kUsage = R"(usage: sheetlens reset [--settings FILE]
  Empties the preference store of the data directory (the settings file's app.dataDirectory): every
  category counts as never fetched, and the next fetch of one treats its cached files as outdated and
  downloads them again. Cached files are not deleted by the reset itself.
)";

}  // namespace

const Command kResetCommand{"reset", "Empties the preference store of the data directory", kUsage,
                            &RunResetCommand};

int RunResetCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string settingsPath;
    CommandLine commandLine(kResetCommand);
    commandLine.parser().add_option("--settings", settingsPath);
    // A value means that parsing has already settled the outcome, and it is the exit code; an
    // empty result means go on.
    if (const std::optional<int> exit = commandLine.Parse(args, out, err)) {
        return *exit;
    }
    const std::optional<nlohmann::json> settings = ReadCommandSettings(settingsPath, err);
    if (!settings) {
        return kExitFailure;
    }
    Result<AppSettings> app = ParseAppSettings(*settings);
    if (!app) {
        err << app.error() << '\n';
        return kExitFailure;
    }
    auto failed = std::make_shared<bool>(false);
    PlatformRecipe recipe = app->recipe;
    // The callback holds its own share of the flag, so the flag lives as long as any copy of the
    // callback; `err` is held by reference and has to outlive the engine.
    recipe.onError = [&err, failed](std::string_view line) {
        err << line << '\n';
        *failed = true;
    };
    Result<Platform> platform = MakePlatform(recipe);
    if (!platform) {
        err << platform.error() << '\n';
        return kExitFailure;
    }
    Engine engine(std::move(platform).value());
    // The log echoed: the user asked for this, so they see what it did.
    engine.log().AddSink(std::make_shared<StreamLogSink>(out, err));
    const std::string directory = ChooseDataDirectory(engine.platform());
    // The same component a scene would carry, in a scene of its own that only this command loads.
    engine.RegisterScene("Reset",
                         [](Engine& e) { e.CreateObject("DeleteCache").AddComponent<DeleteCache>(); });
    engine.LoadScene("Reset");
    engine.Tick(0);
    engine.UnloadScene();
    // Read after the unload, so that an error reported while the scene loads, ticks or is taken
    // down still makes the command fail.
    if (*failed) {
        return kExitFailure;
    }
    out << "The preferences of " << directory
        << " are empty. Cached files stay; the next fetch of a category "
        << "treats them as outdated and downloads them again.\n";
    return kExitOk;
}

}  // namespace sheetlens
