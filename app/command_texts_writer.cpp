// Writes the header that gives the executable every command's name, summary and usage, and the text of
// `sheetlens --help`, read from the command table (commands.h) at build time: the executable lists the
// commands without linking the code behind them. The file is rewritten only when its text changes, so
// that a rebuild of the commands does not rebuild what includes it.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "commands.h"

namespace {

// `text` as a C++ string literal, one literal a line of text.
std::string Literal(std::string_view text, std::string_view indent) {
    std::string literal = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            literal += "\\n\"";
            if (i + 1 < text.size()) {
                literal += '\n';
                literal += indent;
                literal += '"';
                continue;
            }
            return literal;
        }
        if (byte == '"' || byte == '\\') {
            literal += '\\';
            literal += static_cast<char>(byte);
        } else if (byte < 0x20 || byte >= 0x7f) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            literal += octal;
        } else {
            literal += static_cast<char>(byte);
        }
    }
    return literal + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: sheetlens_command_texts OUT.h\n";
        return 64;
    }
    std::ostringstream help;
    std::ostringstream ignored;
    sheetlens::RunCommandLine({"--help"}, help, ignored);

    std::ostringstream header;
    header << "#pragma once\n\n"
              "// Written at build time by sheetlens_command_texts from the command table (commands.h).\n\n"
              "#include <array>\n#include <string_view>\n\n#include \"command.h\"\n\n"
              "namespace sheetlens {\n\n"
              "// Every command's texts, in the table's order; `run` is left to the executable.\n"
              "inline constexpr std::array<Command, "
           << sheetlens::Commands().size() << "> kCommandTexts = {{\n";
    for (const sheetlens::Command* command : sheetlens::Commands()) {
        header << "    {" << Literal(command->name, "     ") << ",\n     "
               << Literal(command->summary, "     ") << ",\n     " << Literal(command->usage, "     ")
               << ",\n     nullptr},\n";
    }
    header << "}};\n\n// What `sheetlens --help` prints.\ninline constexpr std::string_view kHelpText =\n    "
           << Literal(help.str(), "    ") << ";\n\n}  // namespace sheetlens\n";

    const std::string path = argv[1];
    std::ifstream existing(path, std::ios::binary);
    std::ostringstream old;
    old << existing.rdbuf();
    if (existing && old.str() == header.str()) {
        return 0;
    }
    const std::string temp = path + ".tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << header.str();
    out.close();
    if (!out || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::cerr << "sheetlens_command_texts: cannot write " << path << '\n';
        return 1;
    }
    return 0;
}
