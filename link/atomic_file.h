#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kestrix::link {

// Writes `bytes` to a temporary file beside `target`, checks every write and the flush to disk,
// then renames it over `target`. On failure the old file is left as it was, the temporary file
// is removed and `error` (if given) says why.
bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         std::string* error = nullptr);

// Reads a whole file. Returns false when it cannot be opened or read.
bool ReadWholeFile(const std::filesystem::path& path, std::string& out);

}  // namespace kestrix::link
