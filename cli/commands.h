#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace kestrix::cli {

// The whole client: parses `args` (without the program name), runs the command with the link
// settings of the current directory, prints to `out` and `err`; returns the exit status
// (0 every answer "通讯正常", 1 an answer not, 2 a usage error or a file that cannot be read).
int runCommandLine(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace kestrix::cli
