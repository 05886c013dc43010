#include "link/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrix::link {
namespace {

void setError(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         std::string* error, AtomicWriteFailure* failure) {
    auto failAt = [failure](AtomicWriteFailure where) {
        if (failure) *failure = where;
    };
    failAt(AtomicWriteFailure::None);
    std::filesystem::path temp = target;
    temp += ".tmp-XXXXXX";
    std::string pattern = temp.string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        setError(error, "cannot create " + pattern);
        failAt(AtomicWriteFailure::CannotCreate);
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            setError(error, "cannot write " + pattern);
            failAt(AtomicWriteFailure::CannotWrite);
            ok = false;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    // Keep the permissions an ordinary new file would have, not mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (ok && ::fchmod(fd, 0666 & ~mask) != 0) {
        setError(error, "cannot set permissions of " + pattern);
        failAt(AtomicWriteFailure::CannotWrite);
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        setError(error, "cannot flush " + pattern);
        failAt(AtomicWriteFailure::CannotFlush);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        setError(error, "cannot close " + pattern);
        failAt(AtomicWriteFailure::CannotFlush);
        ok = false;
    }
    if (ok && ::rename(pattern.c_str(), target.c_str()) != 0) {
        setError(error, "cannot replace " + target.string());
        failAt(AtomicWriteFailure::CannotReplace);
        ok = false;
    }
    if (!ok) ::unlink(pattern.c_str());
    return ok;
}

// Plain reads: a stream buffer throws out of its iterator on a read error (a folder, EIO), and
// nothing here may throw.
bool readWholeFile(const std::filesystem::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string content;
    char chunk[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        content.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (ok) out = std::move(content);
    return ok;
}

}  // namespace kestrix::link
