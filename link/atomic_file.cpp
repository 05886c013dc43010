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

// Where a save goes: a symlink is followed (also a chain, also one that names a file not yet
// there), so that the file it points at is replaced and the link stays a link.
std::filesystem::path saveTarget(const std::filesystem::path& target) {
    std::filesystem::path path = target;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) return path;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;  // a loop: the rename fails on it and says so
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& requested,
                         std::span<const std::uint8_t> bytes, std::string* error,
                         AtomicWriteFailure* failure) {
    auto failAt = [failure](AtomicWriteFailure where) {
        if (failure) *failure = where;
    };
    failAt(AtomicWriteFailure::None);
    const std::filesystem::path target = saveTarget(requested);
    // The user's protection of the file is kept: one that may not be written (no write bit, or
    // no write permission for this user) is refused, also for root, as an open for writing is.
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (replacing && (::access(target.c_str(), W_OK) != 0 || (old.st_mode & 0222) == 0)) {
        if ((old.st_mode & 0222) == 0 && errno != EROFS) errno = EACCES;
        setError(error, "cannot write " + target.string());
        failAt(AtomicWriteFailure::CannotCreate);
        return false;
    }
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
    // The old file's mode (and, where this user may, its owner and group); a new file gets what
    // an ordinary new file would have, not mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (ok && replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)::fchown(fd, old.st_uid, old.st_gid);
    if (ok && ::fchmod(fd, replacing ? old.st_mode & 07777 : 0666 & ~mask) != 0) {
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
