/*
 * Formats live values as CSV and appends them to a file through POSIX calls. open() must come
 * first: it fixes the number of value columns that appendRow then insists on. Both hand complete
 * text to writeAll, which either writes all of it or tries to cut the file back and closes the
 * log, so after a failed write the caller has to open again, and that empties the file. The module
 * heading and value builders stand apart from the class and line up only when given the same
 * layout.
 */
#include "blocks/csv_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kestrix::blocks {
namespace {

std::string reasonOf(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

}  // namespace

std::string csvField(std::string_view text) {
    // Of the blanks only the space is tested, at either end. An empty field stays empty, without
    // quotes.
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quoted) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        // Doubles an inner quote: 5" pipe becomes "5"" pipe" once the outer quotes are on.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csvLine(std::span<const std::string> fields) {
    std::string line;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) line += ',';
        line += csvField(fields[k]);
    }
    line += "\r\n";
    return line;
}

std::string isoTimeMs(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(at.time_since_epoch()).count();
    // Floor division, so that a time before 1970 still gets milliseconds 0..999.
    std::int64_t seconds = sinceEpoch / 1000;
    std::int64_t millis = sinceEpoch % 1000;
    // Division truncates toward zero, so -1 ms first gives second 0 and -1 ms; the correction
    // makes it second -1 and 999 ms.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    const long offsetMinutes = local.tm_gmtoff / 60;
    // The sign is printed on its own, since a negative offset would make both hours and minutes
    // negative: -210 minutes becomes "-03:30".
    const long absOffset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(millis),
                  offsetMinutes < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return text;
}

std::vector<std::string> moduleLogHeadings(const PageLayout& layout) {
    std::vector<std::string> headings;
    headings.reserve(layout.columns.size() * static_cast<std::size_t>(layout.channels));
    // Channels vary fastest. moduleLogValues has to keep the same nesting, or values would land
    // under the wrong headings.
    for (const Column& c : layout.columns) {
        for (int ch = 0; ch < layout.channels; ++ch)
            headings.push_back(std::string(c.heading) + ' ' + std::to_string(ch + 1));
    }
    return headings;
}

std::vector<std::string> moduleLogValues(const PageLayout& layout,
                                         std::span<const std::uint8_t> block) {
    std::vector<std::string> values;
    values.reserve(layout.columns.size() * static_cast<std::size_t>(layout.channels));
    for (const Column& c : layout.columns) {
        for (int ch = 0; ch < layout.channels; ++ch) values.push_back(formatField(block, c, ch));
    }
    return values;
}

CsvLog::~CsvLog() { close(); }

bool CsvLog::open(const std::string& path, std::span<const std::string> headings,
                  std::string* error) {
    // A log that is already open ends here, even if the new path then fails.
    close();
    // Non-blocking only for the open itself: a FIFO without a reader then fails at once.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          0666);
    if (fd < 0) {
        if (error) *error = reasonOf(path, errno);
        return false;
    }
    struct stat st {};
    // Tests the opened descriptor, not the path, so the file that was checked is the one written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = path + ": not a regular file";
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Emptying waits until the file is known to be regular, which is why the open call has no
    // O_TRUNC. Clearing O_NONBLOCK restores ordinary blocking writes.
    if (::ftruncate(fd, 0) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // Saved first, because ::close may overwrite errno.
        const int e = errno;
        ::close(fd);
        if (error) *error = reasonOf(path, e);
        return false;
    }
    // The members are set before the heading goes out, as writeAll uses fd_, path_ and size_. With
    // size_ at 0, a failed heading is cut back to an empty file.
    fd_ = fd;
    path_ = path;
    valueCount_ = headings.size();
    rows_ = 0;
    size_ = 0;
    std::vector<std::string> fields;
    fields.reserve(headings.size() + 2);
    fields.emplace_back(kCsvTimeHeading);
    fields.emplace_back(kCsvOutcomeHeading);
    fields.insert(fields.end(), headings.begin(), headings.end());
    return writeAll(std::string(kCsvByteOrderMark) + csvLine(fields), error);
}

bool CsvLog::appendRow(std::chrono::system_clock::time_point at, std::string_view outcome,
                       std::span<const std::string> values, std::string* error) {
    if (fd_ < 0) {
        if (error) *error = "the log is not open";
        return false;
    }
    // This refusal leaves the log open and the file untouched, unlike a failed write.
    if (values.size() != valueCount_) {
        if (error)
            *error = path_ + ": " + std::to_string(values.size()) + " values for " +
                     std::to_string(valueCount_) + " columns";
        return false;
    }
    // The row is assembled in full before any byte is written, so that writeAll can treat it as
    // one unit.
    std::string row = csvField(isoTimeMs(at));
    row += ',';
    row += csvField(outcome);
    for (const std::string& v : values) {
        row += ',';
        row += csvField(v);
    }
    row += "\r\n";
    if (!writeAll(row, error)) return false;
    ++rows_;
    return true;
}

// May be called repeatedly. path_ and rows_ survive, so they can still be asked for after closing.
void CsvLog::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool CsvLog::writeAll(std::string_view bytes, std::string* error) {
    // The length to return to if this piece cannot be finished.
    const std::uint64_t before = size_;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        // An interrupted call wrote nothing, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a full disk; retrying it could loop forever.
        if (n <= 0) {
            // Cut back to the last whole row (a full disk): the file ends with a complete row.
            const int e = n < 0 ? errno : ENOSPC;
            if (::ftruncate(fd_, static_cast<off_t>(before)) != 0) { /* the error above stands */ }
            if (error) *error = reasonOf(path_, e);
            close();
            return false;
        }
        // A write may take only part: if 60 of 100 bytes go out, the next round sends the other
        // 40.
        bytes.remove_prefix(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace kestrix::blocks
