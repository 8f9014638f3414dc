// The yardstick of BM_Help in startup_bench.cpp: a C++ program that prints the text of
// `sheetlens --help` (read from the command table at build time) and does nothing else.

#include <iostream>

#include "command_texts.h"

int main() {
    std::cout << sheetlens::kHelpText;
    return 0;
}
