#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kestrix::link {

// Where a failed atomic write stopped: a temporary file that cannot be created means the target
// cannot be opened at all; anything later is a failure half-way.
enum class AtomicWriteFailure { None, CannotCreate, CannotWrite, CannotFlush, CannotReplace };

// Writes `bytes` to a temporary file beside `target` ("NAME.tmp-PID-XXXXXX"), checks every
// write and the flush to disk, then renames it over `target`. Temporary files of earlier saves
// whose process has gone (killed half-way) are removed first. On failure the old file is left as it was, the temporary file
// is removed, `error` (if given) says why and `failure` (if given) where it stopped.
// A symlink `target` is followed: the file it points at is replaced, with its mode (and owner
// and group where this user may set them). A file that may not be written (no write bit, or
// no permission for this user) is refused as CannotCreate, and nothing is written.
bool writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         std::string* error = nullptr, AtomicWriteFailure* failure = nullptr);

// Reads a whole file. Returns false when it cannot be opened or read.
bool readWholeFile(const std::filesystem::path& path, std::string& out);

}  // namespace kestrix::link
