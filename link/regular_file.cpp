/*
 * Reads a bounded amount of a regular file into memory and reports why when it cannot. The file is
 * opened, its type is checked on the open descriptor, and the bytes are collected in a local
 * buffer that reaches the caller only after the last read succeeds.
 */
#include "link/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrix::link {

FileRead readRegularFile(const std::filesystem::path& path, std::size_t limit, std::string& out) {
    FileRead r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        r.error = errno;
        r.result = errno == ENOENT || errno == ENOTDIR ? FileReadResult::Missing
                                                        : FileReadResult::Unreadable;
        return r;
    }
    struct stat st {};
    // Asking the descriptor rather than the path means the file checked is the file read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        r.error = errno;
        r.result = FileReadResult::Unreadable;
        ::close(fd);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.result = FileReadResult::NotRegular;
        ::close(fd);
        return r;
    }
    // The full size, which can exceed the limit and so the length of the returned content.
    r.size = static_cast<std::uintmax_t>(st.st_size);
    std::string content(limit, '\0');
    std::size_t done = 0;
    while (done < limit) {
        const ssize_t n = ::read(fd, content.data() + done, limit - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            r.error = errno;
            r.result = FileReadResult::Unreadable;
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    content.resize(done);
    out = std::move(content);
    r.result = FileReadResult::Read;
    return r;
}

std::string fileErrorText(const FileRead& read) {
    switch (read.result) {
        case FileReadResult::Read: return {};
        case FileReadResult::NotRegular: return "not a regular file";
        case FileReadResult::Missing:
        case FileReadResult::Unreadable: break;
    }
    // A default FileRead is Missing with error 0, and ENOENT gives it a matching text.
    return std::strerror(read.error != 0 ? read.error : ENOENT);
}

}  // namespace kestrix::link
