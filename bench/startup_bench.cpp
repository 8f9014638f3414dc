// Whole-process figures of the executable, each run a child process with its output thrown away:
// `sheetlens --help` beside a C++ program that prints the same text (help_peer.cpp), and
// `sheetlens catalog markers` on a 10,000-row table beside Python's csv module reading the same file.
// Both commands run without loading the viewer's libraries; the goals are help within 3x of its peer
// and catalog at least 2x faster than Python. Wall time per run; run from a release build, on a quiet
// machine, and compare medians (--benchmark_repetitions=10 --benchmark_report_aggregates_only=true).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace sheetlens {
namespace {

constexpr int kRows = 10'000;

// The exit status of `args` run as a child process, or -1 when it could not run or was killed.
int RunProcess(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The sample marker table's rows repeated to kRows, each with a number of its own; written once.
const std::string& MarkerTable() {
    static const std::string path = [] {
        std::ifstream sample(std::string(SHEETLENS_SAMPLES_DIR) + "/markers.csv");
        std::string header, line;
        std::getline(sample, header);
        std::vector<std::string> rows;
        while (std::getline(sample, line)) {
            if (!line.empty()) {
                rows.push_back(line.substr(line.find(',')));  // all but the number
            }
        }
        const auto file = std::filesystem::temp_directory_path() / "sheetlens_startup_bench_markers.csv";
        std::ofstream out(file);
        out << header << '\n';
        for (int row = 0; row < kRows && !rows.empty(); ++row) {
            out << '"' << row + 1 << '"' << rows[static_cast<std::size_t>(row) % rows.size()] << '\n';
        }
        return file.string();
    }();
    return path;
}

void RunEach(benchmark::State& state, const std::vector<std::string>& args) {
    for (auto _ : state) {
        if (RunProcess(args) != 0) {
            state.SkipWithError("the command failed");
            return;
        }
    }
}

void BM_Help(benchmark::State& state) {
    RunEach(state, {SHEETLENS_EXECUTABLE, "--help"});
}
BENCHMARK(BM_Help)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick for BM_Help: the same text from a program that does nothing else.
void BM_HelpPeerPrintsTheSameText(benchmark::State& state) {
    RunEach(state, {SHEETLENS_HELP_PEER});
}
BENCHMARK(BM_HelpPeerPrintsTheSameText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatalogMarkers(benchmark::State& state) {
    RunEach(state, {SHEETLENS_EXECUTABLE, "catalog", "markers", MarkerTable()});
}
BENCHMARK(BM_CatalogMarkers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick for BM_CatalogMarkers; skipped without python3.
void BM_PythonCsvReadsTheSameTable(benchmark::State& state) {
    RunEach(state, {"python3", "-c",
                    "import csv, sys\n"
                    "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                    "    for row in csv.reader(f):\n"
                    "        pass\n",
                    MarkerTable()});
}
BENCHMARK(BM_PythonCsvReadsTheSameTable)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sheetlens

BENCHMARK_MAIN();
