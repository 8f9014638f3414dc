// Writes the manual page and the bash and zsh completions of `sheetlens` from the command table
// (commands.h) at build time, so that they list the same commands, summaries, usages and options as
// `sheetlens --help` does.
//
//   sheetlens_shell_docs MAN.1 BASH_COMPLETION ZSH_COMPLETION

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "exit_codes.h"

namespace {

using sheetlens::Command;

// Text for a roff line: backslashes and hyphens escaped, and a line that would read as a request
// ('.' or '\'' first) guarded.
std::string Roff(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Each character is escaped on its own, so a backslash added for a hyphen is never escaped
        // again: `a\b-c` becomes `a\eb\-c`. An unescaped hyphen may be typeset as a typographic
        // one, which breaks searching for or copying an option from the page.
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // Neither guarded character is changed by the loop, so testing the escaped text is enough.
    // `\&` prints nothing but moves the dot off the line start: `.nf` becomes `\&.nf`. Only the
    // start of the text is looked at, so a text of several lines has to be split first, as ManPage
    // does with the usage.
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

// Splits at newlines. The views point into `text`, whose characters must outlive them. A final
// newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the
        // whole text again and the loop would not end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// Every "--option" the usage text names, in order of first mention, and --help.
std::vector<std::string> Options(const Command& command) {
    std::vector<std::string> options;
    // The regex iterator keeps iterators into this string, so it must be a named copy that lives
    // as long as the loop.
    const std::string usage(command.usage);
    // The match stops at the first character that is not a lower-case letter, digit or hyphen, so
    // `[--name=VALUE]` yields `--name`.
    static const std::regex kOption("--[a-z][a-z0-9-]*");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), kOption); it != std::sregex_iterator();
         ++it) {
        // A linear search rather than a set, since a set would lose the order of first mention.
        if (std::find(options.begin(), options.end(), it->str()) == options.end()) {
            options.push_back(it->str());
        }
    }
    if (std::find(options.begin(), options.end(), "--help") == options.end()) {
        options.emplace_back("--help");
    }
    return options;
}

// The words the usage gives as the first argument ("sheetlens catalog markers|categories ...",
// "sheetlens target build ..." and "sheetlens target rate ...").
std::vector<std::string> FirstWords(const Command& command) {
    std::vector<std::string> words;
    // Built anew for each command because the name is part of it; the name goes in as regex text,
    // so it must hold no regex operators. The closing `( |$)` demands that the lower-case words
    // end at a space or the line's end, so a placeholder such as `FILE`, or a mix such as
    // `word|FILE`, gives no words.
    const std::regex kFirst("sheetlens " + std::string(command.name) + " ([a-z]+(\\|[a-z]+)*)( |$)");
    for (std::string_view line : Lines(command.usage)) {
        std::smatch match;
        // The match refers to the characters of the searched string, so the line is copied into a
        // variable that outlives it.
        const std::string text(line);
        if (std::regex_search(text, match, kFirst)) {
            // Group 1 holds the whole alternation: `markers|categories` is split into two words.
            // Words from later usage lines are appended, and repeats are dropped.
            std::stringstream alternatives(match[1].str());
            for (std::string word; std::getline(alternatives, word, '|');) {
                if (std::find(words.begin(), words.end(), word) == words.end()) {
                    words.push_back(word);
                }
            }
        }
    }
    return words;
}

// Separates the words with single spaces, with none at either end; an empty list gives an empty
// string.
std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds `\'`
// and opens it again: `it's` becomes `'it'\''s'`. Empty text gives `''`, still a valid shell word.
std::string ShellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string ManPage(std::span<const Command* const> commands) {
    std::ostringstream man;
    // The fixed text is escaped by hand and does not go through Roff, which would turn font
    // changes such as `\fB` into printed backslashes.
    man << ".TH SHEETLENS 1 \"\" \"sheetlens " << SHEETLENS_VERSION << "\" \"User Commands\"\n"
        << ".SH NAME\nsheetlens \\- marker\\-based AR viewer of a spreadsheet catalog\n"
        << ".SH SYNOPSIS\n.B sheetlens\n.I COMMAND\n[\\fIARGS\\fR]\n.br\n.B sheetlens\n\\-\\-help | "
           "\\-\\-version | help \\fICOMMAND\\fR\n"
        << ".SH DESCRIPTION\nThe viewer downloads the marker and category tables of a catalog kept in an "
           "online spreadsheet, caches its content, tracks the markers with the camera and shows each "
           "row's content on its marker. The commands:\n";
    for (const Command* command : commands) {
        man << ".TP\n.B " << Roff(command->name) << "\n" << Roff(command->summary) << "\n";
    }
    man << ".SH COMMANDS\n";
    for (const Command* command : commands) {
        // `.nf` stops roff from refilling the usage, so its line breaks survive; the `.fi` below
        // must close it, or the following sections would stay unfilled too.
        man << ".SS " << Roff(command->name) << "\n.nf\n";
        for (std::string_view line : Lines(command->usage)) {
            man << Roff(line) << "\n";
        }
        man << ".fi\n";
    }
    // The exit statuses are printed from the constants, but the rest, such as the 16 MiB limit and
    // the paths, is plain text to be kept in step by hand. In the status list each `.TP` stands at
    // the end of the preceding item, so the last item has none.
    man << ".SH CONVENTIONS\nOptions take their value as \\fB\\-\\-name value\\fR or "
           "\\fB\\-\\-name=value\\fR; "
           "a repeated option keeps its last value. Where a command reads a table, a script or a settings "
           "file, \\fB\\-\\fR reads standard input instead (as much as such a file may hold, 16 MiB), "
           "once per command line.\n"
        << ".SH ENVIRONMENT\n.TP\n.B XDG_CONFIG_HOME\nThe commands that take \\fB\\-\\-settings\\fR read "
           "\\fI$XDG_CONFIG_HOME/sheetlens/settings.json\\fR when none is given and the file is there "
           "(default \\fI~/.config\\fR).\n"
        << ".TP\n.B XDG_DATA_HOME\nThe data directory (cached tables and content, preferences) is "
           "\\fI$XDG_DATA_HOME/sheetlens\\fR (default \\fI~/.local/share/sheetlens\\fR) unless the settings "
           "file's \\fBapp.dataDirectory\\fR names another.\n"
        << ".TP\n.B NO_COLOR\nWhen set to anything but the empty string, nothing is coloured. Colour is "
           "only ever written to a terminal.\n"
        << ".SH FILES\n.TP\n.I ~/.config/sheetlens/settings.json\nThe default settings file.\n"
        << ".TP\n.I PREFIX/share/sheetlens/samples\nThe sample catalog that \\fBdemo\\fR and \\fBview "
           "\\-\\-demo\\fR serve.\n"
        << ".TP\n.I PREFIX/lib/sheetlens/modules\nThe modules the commands load when they first need "
           "them.\n"
        << ".SH EXIT STATUS\n.TP\n"
        << sheetlens::kExitOk << "\nSuccess.\n.TP\n"
        << sheetlens::kExitFailure << "\nThe command failed; standard error says why.\n.TP\n"
        << sheetlens::kExitRejected << "\nA table was rejected (catalog, lint).\n.TP\n"
        << sheetlens::kExitUsage
        << "\nA usage error: the problem and the command's usage go to standard error.\n";
    return man.str();
}

std::string BashCompletion(std::span<const Command* const> commands) {
    std::vector<std::string> names;
    for (const Command* command : commands) {
        names.emplace_back(command->name);
    }
    std::ostringstream bash;
    // Word 0 is `sheetlens` and word 1 the command, so COMP_CWORD 1 means the command itself is
    // being completed.
    bash << "# bash completion for sheetlens; written from its command table.\n"
         << "_sheetlens() {\n"
         << "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
         << "    if ((COMP_CWORD == 1)); then\n"
         << "        COMPREPLY=($(compgen -W " << ShellQuoted(Joined(names) + " help --help --version")
         << " -- \"$cur\"))\n"
         << "        return\n    fi\n"
         << "    local options= first=\n"
         << "    case ${COMP_WORDS[1]} in\n";
    for (const Command* command : commands) {
        // The name is written as a bare case pattern, so it must hold no shell pattern characters.
        // A command without first words gets `first=''`, which sends its second word to file
        // completion below.
        bash << "    " << command->name << ") options=" << ShellQuoted(Joined(Options(*command)))
             << " first=" << ShellQuoted(Joined(FirstWords(*command))) << " ;;\n";
    }
    // `help` takes one command name and returns before the general rules. In those, the test for a
    // leading hyphen comes first, so options are offered even where a first word could stand.
    bash << "    help) ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W " << ShellQuoted(Joined(names))
         << " -- \"$cur\"))\n        return ;;\n"
         << "    *) return ;;\n    esac\n"
         << "    if [[ $cur == -* ]]; then\n"
         << "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         << "    elif ((COMP_CWORD == 2)) && [[ -n $first ]]; then\n"
         << "        COMPREPLY=($(compgen -W \"$first\" -- \"$cur\"))\n"
         << "    else\n"
         << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         << "    fi\n}\n"
         << "complete -o filenames -o bashdefault -F _sheetlens sheetlens\n";
    return bash.str();
}

std::string ZshCompletion(std::span<const Command* const> commands) {
    std::ostringstream zsh;
    zsh << "#compdef sheetlens\n# zsh completion for sheetlens; written from its command table.\n"
        << "_sheetlens() {\n"
        << "    local -a commands options first\n"
        << "    commands=(\n";
    for (const Command* command : commands) {
        std::string summary(command->summary);
        // `_describe` takes `name:description` entries and treats a colon as the separator, so
        // colons in the summary become semicolons.
        std::replace(summary.begin(), summary.end(), ':', ';');
        zsh << "        " << ShellQuoted(std::string(command->name) + ":" + summary) << "\n";
    }
    // The `'"'"'` closes the single-quoted string, adds a double-quoted apostrophe and reopens it,
    // so zsh reads "one command's usage".
    zsh << "        'help:Shows the commands, or one command'\"'\"'s usage'\n    )\n"
        << "    if ((CURRENT == 2)); then\n"
        << "        _describe -t commands 'sheetlens command' commands\n"
        << "        compadd -- --help --version\n"
        << "        return\n    fi\n"
        << "    case $words[2] in\n";
    for (const Command* command : commands) {
        // The lists are unquoted, so zsh splits them at the spaces into array elements. This holds
        // because the patterns in Options and FirstWords admit only lower-case letters, digits and
        // hyphens. No first words gives `()`, whose length 0 fails the `$#first` test. Zsh counts
        // words from 1, so its positions are one higher than in the bash script.
        zsh << "    " << command->name << ") options=(" << Joined(Options(*command)) << ") first=("
            << Joined(FirstWords(*command)) << ") ;;\n";
    }
    zsh << "    help) ((CURRENT == 3)) && _describe -t commands 'sheetlens command' commands\n"
        << "        return ;;\n"
        << "    *) return ;;\n    esac\n"
        << "    if [[ $PREFIX == -* ]]; then\n"
        << "        compadd -a options\n"
        << "    elif ((CURRENT == 3 && $#first)); then\n"
        << "        compadd -a first\n"
        << "    else\n"
        << "        _files\n"
        << "    fi\n}\n"
        << "_sheetlens \"$@\"\n";
    return zsh.str();
}

bool Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test flushes the buffer, so a full disk is noticed as well as a path that
    // could not be opened; either leaves the stream in a failed state.
    out.close();
    if (!out) {
        std::cerr << "sheetlens_shell_docs: cannot write " << path << '\n';
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: sheetlens_shell_docs MAN.1 BASH_COMPLETION ZSH_COMPLETION\n";
        return 64;
    }
    const auto commands = sheetlens::Commands();
    // The order matches the arguments in the usage line. The first failed write stops the chain:
    // later files are not written, earlier ones stay, and the non-zero exit status reports the
    // failure to the caller.
    const bool written = Write(argv[1], ManPage(commands)) && Write(argv[2], BashCompletion(commands)) &&
                         Write(argv[3], ZshCompletion(commands));
    return written ? 0 : 1;
}
