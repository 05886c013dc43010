#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrix::link {

enum class FileReadResult {
    Read,
    Missing,     // no such file
    Unreadable,  // it exists but cannot be opened or read (permissions, I/O error)
    NotRegular,  // a folder, a device, a FIFO or a socket: never read
};

struct FileRead {
    FileReadResult result = FileReadResult::Missing;
    std::uintmax_t size = 0;  // the file's size as the system reports it (regular files)
    int error = 0;            // errno of a failed open or read
};

// Reads at most `limit` bytes of a regular file into `out` (out is left alone unless the result
// is Read). The file is opened without blocking and checked before anything is read, so a FIFO
// without a writer or a link to /dev/zero is refused at once instead of hanging or filling
// memory, and a huge file costs no more than `limit` bytes. Callers pass one byte more than
// the record they want, so that "longer than the record" is still seen.
FileRead readRegularFile(const std::filesystem::path& path, std::size_t limit, std::string& out);

// "No such file or directory" and the like, for messages.
std::string fileErrorText(const FileRead& read);

}  // namespace kestrix::link
