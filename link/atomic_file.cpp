#include "link/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace kestrix::link {
namespace {

void setError(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
}

constexpr std::string_view kTemporaryMark = ".tmp-";

// A save killed between creating its temporary file and renaming it leaves the file behind. Its
// name carries the writer's process number: one whose process is gone is removed at the next
// save beside it. A file of a process still running (another save under way) is left alone.
void removeStaleTemporaries(const std::filesystem::path& target) {
    const std::filesystem::path dir =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string prefix = target.filename().string() + std::string(kTemporaryMark);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        // PID-XXXXXX, as writeFileAtomically names it.
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        const auto dash = rest.find('-');
        if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6) continue;
        pid_t pid = 0;
        bool digits = true;
        for (const char c : rest.substr(0, dash)) {
            if (c < '0' || c > '9' || pid > 99'999'999) digits = false;
            if (digits) pid = pid * 10 + (c - '0');
        }
        if (!digits || pid <= 0) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        ::unlink(it->path().c_str());
    }
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         std::string* error, AtomicWriteFailure* failure) {
    auto failAt = [failure](AtomicWriteFailure where) {
        if (failure) *failure = where;
    };
    failAt(AtomicWriteFailure::None);
    removeStaleTemporaries(target);
    std::filesystem::path temp = target;
    temp += std::string(kTemporaryMark) + std::to_string(::getpid()) + "-XXXXXX";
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
