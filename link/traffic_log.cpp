/*
 * Turns traffic events into tab-separated text lines and appends them to a size-limited, rotating
 * file. TrafficRecorder passes each event to TrafficLineMaker, which holds answer chunks by
 * transaction until the Finished event, and hands any completed line to TrafficLog. The log tracks
 * the file's size itself and rotates before a line that would exceed the limit. Events must arrive
 * in ring order, because Finished closes the entry that the earlier chunks filled.
 */
#include "link/traffic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kestrix::link {

namespace {

constexpr char kSeparator = '\t';
// A ring that lost the end of a run must not let its pieces pile up here.
constexpr std::size_t kMaxPendingAnswers = 64;

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string isoLocalTime(std::int64_t wallUs) {
    const std::int64_t ms = wallUs / 1000;
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Kept signed here, with the sign printed apart from the absolute hours and minutes: -12600 s
    // becomes -210 min and prints as -03:30.
    const long offsetMin = local.tm_gmtoff / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(ms % 1000),
                  offsetMin < 0 ? '-' : '+', std::labs(offsetMin) / 60, std::labs(offsetMin) % 60);
    return text;
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Two digits and a separator per byte; the first byte has no separator, so 4 bytes need 11 of
    // the 12 characters reserved.
    text.reserve(bytes.size() * 3);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (k) text += ' ';
        text += kDigits[bytes[k] >> 4];
        text += kDigits[bytes[k] & 0xF];
    }
    return text;
}

std::optional<std::string> TrafficLineMaker::take(const TrafficEvent& e) {
    char direction = 0;
    std::string_view outcome = "-";
    std::span<const std::uint8_t> bytes = e.bytes;
    // Declared outside the switch because `bytes` may view it until the line is built.
    std::vector<std::uint8_t> answer;
    switch (e.kind) {
        case TrafficKind::Sent: direction = '>'; break;
        case TrafficKind::Discarded: direction = '!'; break;
        case TrafficKind::Received: {
            // The map is ordered by transaction number, so the entry given up is the
            // lowest-numbered one. A chunk for a transaction already held evicts nothing.
            if (pending_.size() >= kMaxPendingAnswers && !pending_.contains(e.transaction))
                pending_.erase(pending_.begin());
            auto& into = pending_[e.transaction].answer;
            into.insert(into.end(), e.bytes.begin(), e.bytes.end());
            // Chunks 01 89 and 00 A7 of one transaction yield no line here; its Finished event
            // later writes them as 01 89 00 A7.
            return std::nullopt;
        }
        case TrafficKind::Stopped:
            pending_[e.transaction].stopped = true;
            return std::nullopt;
        // Needs no mark, because the Finished event brings the outcome text.
        case TrafficKind::TimedOut: return std::nullopt;
        case TrafficKind::Finished: {
            direction = '<';
            bool stopped = false;
            // A run without any chunk or stop has no entry; it still gets a line, with the hex
            // field empty.
            if (auto it = pending_.find(e.transaction); it != pending_.end()) {
                answer = std::move(it->second.answer);
                stopped = it->second.stopped;
                pending_.erase(it);
            }
            bytes = answer;
            if (!e.outcome.empty())
                outcome = e.outcome;
            else if (stopped)
                outcome = "已停止";
            break;
        }
    }
    const std::string_view page = pageCodeName(e.page);
    std::string line = isoLocalTime(e.wallUs);
    line += kSeparator;
    line += direction;
    line += kSeparator;
    line += page.empty() ? std::string_view("?") : page;
    line += kSeparator;
    line += outcome;
    line += kSeparator;
    line += hexBytes(bytes);
    return line;
}

TrafficLog::~TrafficLog() { close(); }

bool TrafficLog::open(const std::filesystem::path& path, TrafficLogLimits limits,
                      std::string* error) {
    // Closing first means that a failed open leaves the log closed, whatever was open before.
    close();
    struct stat st {};
    // A FIFO or a device is refused before it is opened (a FIFO without a reader cannot be).
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        if (error) *error = "不是普通文件: " + path.string();
        return false;
    }
    // Without blocking: a FIFO or a device named here must not hold the caller.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK |
                                            O_NOCTTY, 0644);
    // A directory passes the check above and fails at the open for writing, so the error carries
    // the system's own reason.
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (error) *error = errnoText(path.c_str());
        if (fd >= 0) ::close(fd);
        return false;
    }
    // Checked again on the descriptor, since the path may have come to name something else after
    // the first check.
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = "不是普通文件: " + path.string();
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    fd_ = fd;
    path_ = path;
    limits_ = limits;
    if (limits_.files < 1) limits_.files = 1;
    // Appending to an existing file counts what it already holds towards the limit.
    size_ = static_cast<std::uint64_t>(st.st_size);
    lastError_.clear();
    return true;
}

void TrafficLog::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TrafficLog::rotate() {
    close();
    const std::string base = path_.string();
    auto numbered = [&](int k) { return k == 0 ? base : base + "." + std::to_string(k); };
    std::error_code ec;
    // With 3 files, FILE.2 is removed, then FILE.1 becomes FILE.2 and FILE becomes FILE.1. Going
    // from the highest number down frees each name before it is needed. Errors are ignored: if
    // FILE cannot be moved, the open below goes on appending to it.
    std::filesystem::remove(numbered(limits_.files - 1), ec);
    for (int k = limits_.files - 2; k >= 0; --k) {
        if (std::filesystem::exists(numbered(k), ec))
            std::filesystem::rename(numbered(k), numbered(k + 1), ec);
    }
    if (limits_.files == 1) std::filesystem::remove(base, ec);
    std::string error;
    // A copy, because open takes the path by reference and assigns it to path_.
    const std::filesystem::path path = path_;
    if (!open(path, limits_, &error)) {
        lastError_ = error;
        return false;
    }
    return true;
}

bool TrafficLog::append(std::string_view line) {
    if (fd_ < 0) return false;
    std::string text(line);
    text += '\n';
    // With a limit of 100 and 90 bytes in the file, 9 characters plus the newline still fit and 10
    // cause a rotation. An empty file takes a line of any length, since rotating would gain no
    // room.
    if (size_ > 0 && size_ + text.size() > limits_.maxFileBytes && !rotate()) return false;
    // One write per line: the system has each line whole before the next is made.
    std::size_t put = 0;
    // A write may accept only part of the text, so the rest is offered again from where it
    // stopped.
    while (put < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            lastError_ = errnoText(path_.c_str());
            return false;
        }
        put += static_cast<std::size_t>(n);
    }
    size_ += text.size();
    // Not reset by open, so the count runs on across rotations.
    ++lines_;
    return true;
}

bool TrafficRecorder::take(const TrafficEvent& event) {
    if (!log_.isOpen()) return false;
    // Events that complete no line count as success, as nothing had to be written.
    if (auto line = lines_.take(event)) return log_.append(*line);
    return true;
}

}  // namespace kestrix::link
