/*
 * Turns a video-hosting link into streams by running an outside program and reading a JSON list
 * from its standard output. FetchStreams checks the link and the command, starts the program in
 * its own process group and returns a request without waiting for the answer; a failure to start
 * comes back as a request that is already done. From then on a run moves only when Pump is called,
 * which drains its pipes, watches for its exit and enforces the deadline. The request owns its run
 * and the resolver keeps weak references, so dropping the request stops the program.
 */
#include "platform/desktop/video_links/process_video_link_resolver.h"

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/storage_layout.h"

extern char** environ;

namespace sheetlens {

namespace {

// Error text beyond this is read and dropped, so a talkative program is not held up by a full
// error pipe.
constexpr std::size_t kMaxErrorBytes = 4096;

// A missing, non-integer or out-of-range value becomes -1: 720 stays 720, while "720", 720.0 and
// 2000000000 all give -1. The upper bound also keeps the cast to int in range.
int IntOr(const nlohmann::json& stream, const char* key) {
    const auto found = stream.find(key);
    if (found == stream.end() || !found->is_number_integer()) {
        return -1;
    }
    const auto value = found->get<std::int64_t>();
    return value < -1 || value > 1'000'000'000 ? -1 : static_cast<int>(value);
}

std::string FirstLine(std::string text) {
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// Takes a bare array or an object that holds one under "streams". No value means the output is not
// a list at all, while an empty vector means a list without a usable entry. An entry with a remote
// content URL and "resolution": 720 gives a stream with resolution 720 and audioBitrate -1.
std::optional<std::vector<VideoStream>> ParseResolverOutput(std::string_view output) {
    // Parses without exceptions: bad JSON gives a discarded value, which is neither an object nor
    // an array and so ends in nullopt below.
    const nlohmann::json document = nlohmann::json::parse(output, nullptr, false);
    const nlohmann::json* list = &document;
    if (document.is_object()) {
        const auto found = document.find("streams");
        if (found == document.end()) {
            return std::nullopt;
        }
        list = &*found;
    }
    if (!list->is_array()) {
        return std::nullopt;
    }
    std::vector<VideoStream> streams;
    for (const auto& entry : *list) {
        if (!entry.is_object()) {
            continue;
        }
        const auto url = entry.find("url");
        if (url == entry.end() || !url->is_string() || !IsRemoteContentUrl(url->get<std::string>())) {
            continue;
        }
        VideoStream stream;
        stream.url = url->get<std::string>();
        stream.resolution = IntOr(entry, "resolution");
        stream.audioBitrate = IntOr(entry, "audioBitrate");
        streams.push_back(std::move(stream));
    }
    return streams;
}

// One run of the program; shared by its request and the resolver's list of runs.
struct ProcessVideoLinkResolver::Run {
    // Above 0 only from a successful start until the program is reaped. Kill depends on this,
    // because kill with -1 would signal every process this user may signal.
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::chrono::steady_clock::time_point deadline;
    std::size_t maxOutput = 0;
    std::string output;
    std::string errors;
    bool done = false;
    std::string error;
    std::vector<VideoStream> streams;

    ~Run() { Kill(); }

    // Ends the program and its group, then waits for it so that no zombie is left. A second call
    // does nothing, since the id and both descriptors are -1 by then.
    void Kill() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
        }
        CloseStreams();
    }

    void CloseStreams() {
        for (int* fd : {&out, &err}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

    // Kill comes first, so a run marked done by this has no program and no open pipes left.
    void Fail(std::string text) {
        Kill();
        done = true;
        error = std::move(text);
        streams.clear();
    }

    // Reads what is there without waiting; false once the stream is closed.
    static bool Drain(int& fd, std::string& into, std::size_t limit, bool& overflow) {
        char buffer[16384];
        while (fd >= 0) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                // Fills up to the limit and no further: with 4000 bytes held, a limit of 4096 and
                // 200 read, 96 are added. Reaching the limit exactly is not an overflow.
                if (into.size() + static_cast<std::size_t>(got) > limit) {
                    overflow = true;
                    into.append(buffer, limit - into.size());
                    return true;
                }
                into.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            // Nothing to read at the moment, so the descriptor stays open for the next call. The
            // end of the stream or another error closes it below.
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                return true;
            }
            ::close(fd);
            fd = -1;
        }
        return false;
    }

    void Advance() {
        if (done) {
            return;
        }
        bool overflow = false;
        // The pipes are emptied while the program still runs, because one blocked on a full pipe
        // could not go on to exit.
        Drain(out, output, maxOutput, overflow);
        if (overflow) {
            Fail(fmt::format("video link resolver: its output is larger than {} bytes", maxOutput));
            return;
        }
        bool ignored = false;
        Drain(err, errors, kMaxErrorBytes, ignored);
        // Looked at without reaping: until the program is reaped its id cannot be reused, so the group
        // named by it holds only what the program left running, and that goes too.
        siginfo_t exited{};
        // An si_pid still at 0 means the program is running. The deadline is looked at only in
        // that case, so an answer finished late but before this call is still taken.
        if (::waitid(P_PID, static_cast<id_t>(pid), &exited, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            exited.si_pid == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                Fail("video link resolver: no answer in time, the program was stopped");
            }
            return;
        }
        ::kill(-pid, SIGKILL);
        int status = 0;
        pid_t ended = -1;
        while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // Once reaped, the id may be given to another process, so Kill must no longer find it
        // here.
        pid = -1;
        // The program is gone; what it wrote last is still in the pipes.
        Drain(out, output, maxOutput, overflow);
        Drain(err, errors, kMaxErrorBytes, ignored);
        CloseStreams();
        done = true;
        // Too much output is judged first, then how the program ended, then the list. Output of a
        // program that failed is not parsed, even if it holds a valid list.
        if (overflow) {
            error = fmt::format("video link resolver: its output is larger than {} bytes", maxOutput);
        } else if (ended < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            const std::string said = FirstLine(errors);
            const std::string how = ended < 0 ? "could not be watched"
                                    : WIFSIGNALED(status)
                                        ? fmt::format("ended by signal {}", WTERMSIG(status))
                                        : fmt::format("failed with status {}", WEXITSTATUS(status));
            error = said.empty() ? "video link resolver: the program " + how : "video link resolver: " + said;
        } else if (auto parsed = ParseResolverOutput(output)) {
            streams = std::move(*parsed);
        } else {
            error = "video link resolver: its output is not a stream list";
        }
    }
};

// The caller's view of a run. A started run changes state only inside Pump, so these answers stay
// the same between two calls of it.
class ProcessVideoLinkResolver::Request final : public VideoLinkRequest {
  public:
    explicit Request(std::shared_ptr<Run> run) : m_run(std::move(run)) {}

    bool IsDone() const override { return m_run->done; }
    const std::string& ErrorText() const override { return m_run->error; }
    const std::vector<VideoStream>& Streams() const override { return m_run->streams; }

  private:
    // Destroying the request destroys the run, which kills the program if it still runs.
    std::shared_ptr<Run> m_run;
};

ProcessVideoLinkResolver::ProcessVideoLinkResolver(VideoLinkResolverSettings settings)
    : m_settings(std::move(settings)) {}

ProcessVideoLinkResolver::~ProcessVideoLinkResolver() = default;

namespace {

// The regular-file test rules out directories, for which X_OK can succeed too. The error_code
// overload makes a missing file give false instead of throwing.
bool IsExecutableFile(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

DefaultVideoLinkResolver FindDefaultVideoLinkResolver(const std::string& executable,
                                                      const std::string& sourceScripts,
                                                      std::string_view path) {
    constexpr std::string_view kTool = "yt-dlp";
    bool toolFound = false;
    for (std::size_t from = 0; from <= path.size() && !toolFound;) {
        // The last entry has no colon after it, so the size serves as its end. In "/a:/b" the
        // entries span 0 to 2 and 3 to 5; then from becomes 6 and the loop ends.
        const std::size_t to = std::min(path.find(':', from), path.size());
        // An empty entry is the working directory, which is no place to take a program from.
        const std::string_view entry = path.substr(from, to - from);
        toolFound = !entry.empty() && IsExecutableFile(std::filesystem::path(entry) / kTool);
        from = to + 1;
    }
    if (!toolFound) {
        return {{},
                "Video-hosting links are not resolved: yt-dlp is not on the PATH (install it, or name a "
                "resolver program in app.videoLinkResolver)"};
    }
    constexpr std::string_view kScript = "resolve-video-link";
    std::vector<std::filesystem::path> candidates;
    if (!executable.empty()) {
        // For an executable in /usr/bin this comes to /usr/share/sheetlens/resolve-video-link. It
        // is tried before the script in the source tree.
        candidates.push_back(std::filesystem::path(executable).parent_path() / "../share/sheetlens" /
                             kScript);
    }
    if (!sourceScripts.empty()) {
        candidates.push_back(std::filesystem::path(sourceScripts) / kScript);
    }
    for (const auto& candidate : candidates) {
        if (IsExecutableFile(candidate)) {
            // FetchStreams appends the link after the "--", which by convention ends the options,
            // so a link is not read as one.
            return {{candidate.lexically_normal().string(), "--"}, {}};
        }
    }
    std::string looked;
    for (const auto& candidate : candidates) {
        looked += (looked.empty() ? "" : ", ") + candidate.lexically_normal().string();
    }
    return {{}, "Video-hosting links are not resolved: the resolver script is not at " + looked};
}

// A slash is required because posix_spawn does not search the PATH: a bare name would be looked up
// in the working directory.
bool ProcessVideoLinkResolver::CanRun(const std::vector<std::string>& command) {
    return !command.empty() && command.front().find('/') != std::string::npos &&
           ::access(command.front().c_str(), X_OK) == 0;
}

bool ProcessVideoLinkResolver::IsValidLink(std::string_view link) const {
    return IsRemoteContentUrl(link) && ClassifyVideoLink(link) == VideoLinkKind::Hosting;
}

std::unique_ptr<VideoLinkRequest> ProcessVideoLinkResolver::FetchStreams(std::string_view link) {
    auto run = std::make_shared<Run>();
    run->maxOutput = m_settings.maxOutputBytes;
    if (!IsValidLink(link)) {
        run->done = true;
        run->error = fmt::format("video link resolver: \"{}\" is not a link it handles", link);
        return std::make_unique<Request>(std::move(run));
    }
    if (!CanRun(m_settings.command)) {
        run->done = true;
        run->error = fmt::format("video link resolver: \"{}\" cannot be run",
                                 m_settings.command.empty() ? std::string() : m_settings.command.front());
        return std::make_unique<Request>(std::move(run));
    }

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of other programs that may be started. The copies made by
    // dup2 below do not carry the flag, so this program keeps its two outputs.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        run->done = true;
        run->error = fmt::format("video link resolver: no pipe ({})", std::strerror(errno));
        return std::make_unique<Request>(std::move(run));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // Nothing else of this process (sockets, cache files) is handed to the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 stands for a new group with the program's own id, which is what lets kill(-pid)
    // reach its children as well.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> arguments = m_settings.command;
    arguments.emplace_back(link);
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, which must stay unchanged until the spawn
    // has returned.
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, arguments.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The write ends had to be closed here first, or the pipes would never reach their end. The
    // read ends are made non-blocking because Drain reads until nothing is left.
    run->out = outPipe[0];
    run->err = errPipe[0];
    ::fcntl(run->out, F_SETFL, O_NONBLOCK);
    ::fcntl(run->err, F_SETFL, O_NONBLOCK);
    // posix_spawn returns its error number instead of setting errno. The run has no process id
    // yet, so Fail only closes the pipes.
    if (spawned != 0) {
        run->Fail(fmt::format("video link resolver: \"{}\" cannot be started ({})", arguments.front(),
                              std::strerror(spawned)));
        return std::make_unique<Request>(std::move(run));
    }
    run->pid = pid;
    run->deadline = std::chrono::steady_clock::now() + m_settings.timeout;
    m_running.push_back(run);
    return std::make_unique<Request>(std::move(run));
}

// Runs no program: the request is done from the start with this one stream and does not enter the
// list that Pump walks.
std::unique_ptr<VideoLinkRequest> ProcessVideoLinkResolver::Prepare(const VideoStream& stream) {
    auto run = std::make_shared<Run>();
    run->done = true;
    run->streams = {stream};
    return std::make_unique<Request>(std::move(run));
}

// Drops runs that are done or whose request is gone, then advances the rest. The strong references
// in live keep each run alive through its Advance. A run that finishes here leaves the list at the
// next Pump.
void ProcessVideoLinkResolver::Pump() {
    std::vector<std::shared_ptr<Run>> live;
    for (const auto& weak : m_running) {
        if (auto run = weak.lock(); run && !run->done) {
            live.push_back(std::move(run));
        }
    }
    m_running.assign(live.begin(), live.end());
    for (const auto& run : live) {
        run->Advance();
    }
}

}  // namespace sheetlens
