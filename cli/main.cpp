/*
 * Hands the arguments after the program name to runCommandLine, returning its status.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return kestrix::cli::runCommandLine(args, std::cout, std::cerr);
}
