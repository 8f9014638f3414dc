/*
 * Parses a command's arguments with CLI11, turns help, usage errors and unreadable input into exit
 * codes, and finds the settings file. Parse hooks a transform onto the options named in
 * kTextInputs; a "-" there calls StandardInputFile, which leaves either a path in m_inputFile or a
 * reason in m_inputProblem. Parse looks at that reason only once the arguments themselves are in
 * order. The copies of standard input belong to a process-wide list, not to the CommandLine.
 */
#include "command_line.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <system_error>

#include "exit_codes.h"
#include "settings.h"

namespace sheetlens {

CommandLine::CommandLine(const Command& command)
    : m_command(command), m_parser(std::string(command.summary), "sheetlens " + std::string(command.name)) {
    // Unknown arguments are collected rather than thrown, so that the problem names them in our words.
    m_parser.allow_extras();
    // CLI11 copies these defaults into an option when it is added, so they must be set before the
    // command declares its own.
    m_parser.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

namespace {

// The temporary folders of standard input's copies, removed at exit: a command may read its copy after
// the CommandLine that made it is gone.
class InputCopies {
  public:
    InputCopies() = default;
    // A copy would remove the same folders when it was destroyed, while a command might still be
    // reading from them.
    InputCopies(const InputCopies&) = delete;
    InputCopies& operator=(const InputCopies&) = delete;
    ~InputCopies() {
        for (const std::string& directory : m_directories) {
            std::error_code ignored;
            // The error code form does not throw for a folder that cannot be removed, so the
            // destructor goes on to the next one.
            std::filesystem::remove_all(directory, ignored);
        }
    }
    void Add(std::string directory) {
        std::lock_guard lock(m_mutex);
        m_directories.push_back(std::move(directory));
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_directories;
};

// A static object, so it is destroyed on a normal exit; a process killed by a signal leaves its
// folders behind.
InputCopies g_inputCopies;

// Up to `limit` bytes of standard input and whether there was more.
Result<std::pair<std::string, bool>> ReadStandardInput(std::size_t limit) {
    std::string text;
    char buffer[64 * 1024];
    // "<=" rather than "<": input of exactly `limit` bytes needs one more read to learn that it
    // has ended. With a limit of 10, 10 bytes end in the `false` return, and 11 leave the loop and
    // return `true`.
    while (text.size() <= limit) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count == 0) {
            return std::pair{std::move(text), false};
        }
        if (count < 0) {
            // A signal arrived before any data did; nothing is lost by reading again.
            if (errno == EINTR) {
                continue;
            }
            return Error{"cannot read standard input: " + std::generic_category().message(errno)};
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return std::pair{std::move(text), true};
}

}  // namespace

std::string CommandLine::StandardInputFile() {
    // Either member being set means standard input was used already, even if that attempt failed.
    // The exception is a CLI11 ParseError, so Parse reports it as a usage error.
    if (!m_inputFile.empty() || !m_inputProblem.empty()) {
        throw CLI::ValidationError("only one argument can read standard input ('-')");
    }
    Result<std::pair<std::string, bool>> read = ReadStandardInput(kMaxStandardInputBytes);
    if (!read) {
        // An input failure is not a usage error, so it is stored instead of thrown. The returned
        // "-" only lets parsing finish; Parse then returns kExitFailure, and the command is not to
        // run.
        m_inputProblem = read.error();
        return "-";
    }
    if (read->second) {
        m_inputProblem = fmt::format("standard input holds more than {} MiB", kMaxStandardInputBytes >> 20);
        return "-";
    }
    // A folder of its own (mode 0700), so that nobody else can put or swap a file there.
    std::string pattern = (std::filesystem::temp_directory_path() / "sheetlens-stdin-XXXXXX").string();
    // mkdtemp replaces the X's in place, so from here on `pattern` is the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_inputProblem = "cannot keep standard input: " + std::generic_category().message(errno);
        return "-";
    }
    // Registered before the file is written, so that the folder is removed at exit even if a later
    // step fails.
    g_inputCopies.Add(pattern);
    const std::string path = pattern + "/standard-input";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    // write may take less than it was offered: if 60 of 100 bytes go out, the next round offers
    // the 40 from `done` on. A count of 0 is treated as failure, since repeating it might never
    // end.
    for (std::size_t done = 0; written && done < read->first.size();) {
        const ssize_t count = ::write(fd, read->first.data() + done, read->first.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (fd >= 0 && ::close(fd) != 0) {
        written = false;
    }
    if (!written) {
        m_inputProblem = "cannot keep standard input in " + path;
        return "-";
    }
    m_inputFile = path;
    return m_inputFile;
}

std::optional<int> CommandLine::Parse(const std::vector<std::string>& args, std::ostream& out,
                                      std::ostream& err) {
    if (!args.empty() && args.front() == "help") {
        out << m_command.usage;
        return kExitOk;
    }
    // CLI11 would say "1 required TEXT missing".
    if (!args.empty()) {
        const CLI::Option* last = m_parser.get_option_no_throw(args.back());
        // A flag such as --help has a minimum of 0 values and passes on to the parser.
        if (last != nullptr && last->get_expected_min() > 0) {
            return Usage(err, args.back() + " needs a value");
        }
    }
    // Done here and not in the constructor, because the command declares its options in between.
    for (CLI::Option* option : m_parser.get_options()) {
        if (std::find(std::begin(kTextInputs), std::end(kTextInputs), option->get_name()) !=
            std::end(kTextInputs)) {
            option->transform(
                [this](std::string value) { return value == "-" ? StandardInputFile() : value; });
        }
    }
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        m_parser.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a ParseError, so its handler must stand first, or --help would end
        // as a usage error.
        out << m_command.usage;
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        return Usage(err, error.what());
    }
    if (const std::vector<std::string> extra = m_parser.remaining(); !extra.empty()) {
        const std::string& first = extra.front();
        return Usage(err, first.starts_with("-") ? "unknown option '" + first + "'"
                                                 : "unexpected argument '" + first + "'");
    }
    // Checked after all usage errors. The usage text is left out, since the arguments were right
    // and only the input failed.
    if (!m_inputProblem.empty()) {
        err << "sheetlens " << m_command.name << ": " << m_inputProblem << '\n';
        return kExitFailure;
    }
    return std::nullopt;
}

int CommandLine::Usage(std::ostream& err, std::string_view problem) const {
    err << "sheetlens " << m_command.name << ": " << problem << "\n\n" << m_command.usage;
    return kExitUsage;
}

std::string DefaultSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty value fails this test as well, since its first character is the terminating zero.
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/sheetlens/settings.json";
    }
    std::string home;
    if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
        home = variable;
    } else {
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        // getpwuid_r returns 0 with a null `found` when the user has no entry, so both are
        // checked. The entry's strings lie in `buffer`, so the path is copied into `home` before
        // that goes.
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/') {
            home = found->pw_dir;
        }
    }
    return home.empty() ? std::string() : home + "/.config/sheetlens/settings.json";
}

std::string DefaultSettingsPathIfPresent() {
    std::string path = DefaultSettingsPath();
    std::error_code ignored;
    // A dangling link or an unreadable file is there too: reading it says what is wrong.
    return !path.empty() && std::filesystem::symlink_status(path, ignored).type() !=
                                std::filesystem::file_type::not_found
               ? path
               : std::string();
}

std::optional<nlohmann::json> ReadCommandSettings(const std::string& path, std::ostream& err) {
    // A path given by the user is passed on even if nothing is there; only the default path is
    // tested for presence first.
    Result<nlohmann::json> read =
        ReadSettingsFileIfGiven(path.empty() ? DefaultSettingsPathIfPresent() : path);
    if (!read) {
        err << read.error() << '\n';
        return std::nullopt;
    }
    return std::move(read).value();
}

}  // namespace sheetlens
