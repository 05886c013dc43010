#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "blocks/parameter_file.h"
#include "cli/page_json.h"

// The files that the client's commands take: parameter files and JSON text.
namespace kestrix::cli {

// A failure that ends the command with exit status 2 and this message.
struct UsageError {
    std::string message;
};

bool isParameterFileName(std::string_view path);  // ends in ".par", in any case

// The whole parameter file; a file that cannot be read or is not 1052 bytes throws UsageError.
blocks::ParameterFile readParameterFileOrFail(const std::string& path);

// The page's block in a parameter file (the system info block for "system").
std::span<const std::uint8_t> fileBlock(const blocks::ParameterFile& file, const ScriptPage& page);

// A JSON file's text ("-": standard input); throws UsageError when it cannot be read.
std::string readTextFile(const std::string& path);

}  // namespace kestrix::cli
