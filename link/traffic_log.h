#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/traffic.h"

// The recording of the traffic: one text line per frame, the same from the window ("记录到文件")
// and from kestrix-cli --log, so that the two can be compared line by line:
//
//   TIME <TAB> DIRECTION <TAB> PAGE <TAB> OUTCOME <TAB> HEX
//
// TIME is local ISO 8601 with milliseconds and the offset (2026-12-22T09:03:12.345+01:00).
// DIRECTION: ">" a request as written, "<" an answer as read (its chunks joined, written when
// the run ends), "!" stale input that was discarded before a request. PAGE is the page's script
// name (pi, ai-cal, ...; "?" for a heard frame of no known page). OUTCOME: the answer's outcome
// text ("通讯正常", "CRC 校验错误", "超时", "已停止" for a serial stop, ...), "-" on the other
// lines. HEX: the bytes as on the wire, two upper-case digits each, separated by spaces.
namespace kestrix::link {

// ISO 8601 local time with milliseconds and offset, of microseconds since 1970.
std::string isoLocalTime(std::int64_t wallUs);
// "01 89 00 A7"
std::string hexBytes(std::span<const std::uint8_t> bytes);

// Turns the events of a ring into lines. A request is a line when it is written; an answer's
// chunks are kept until its run ends.
class TrafficLineMaker {
public:
    // The line this event completes, without its newline; nothing for the events that only add
    // to a later line.
    std::optional<std::string> take(const TrafficEvent& event);

private:
    struct Pending {
        std::vector<std::uint8_t> answer;
        bool stopped = false;
    };
    std::map<std::uint64_t, Pending> pending_;  // by transaction
};

struct TrafficLogLimits {
    std::uint64_t maxFileBytes = 10ull * 1024 * 1024;
    int files = 5;  // the file itself and files - 1 older ones (FILE.1 newest ... FILE.n-1)
};

// An append-only text file of lines, each handed to the system with its own write as soon as
// it is given, so that a crash or a kill loses at most the line being written. When the next
// line would take the file past its size limit, FILE.n-1 is removed, each FILE.k becomes
// FILE.k+1, FILE becomes FILE.1, and a new FILE begins.
class TrafficLog {
public:
    TrafficLog() = default;
    ~TrafficLog();
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // Opens (creates) `path` for appending; refuses anything that is not a regular file.
    // False with `error` set on failure.
    bool open(const std::filesystem::path& path, TrafficLogLimits limits, std::string* error);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }

    // Appends one line (a newline is added). False after a failed write (disk full, ...); the
    // reason stays in lastError().
    bool append(std::string_view line);
    const std::string& lastError() const { return lastError_; }
    std::uint64_t linesWritten() const { return lines_; }

private:
    bool rotate();

    int fd_ = -1;
    std::filesystem::path path_;
    TrafficLogLimits limits_;
    std::uint64_t size_ = 0;
    std::uint64_t lines_ = 0;
    std::string lastError_;
};

// The line maker and the log together: every event of a ring into a file.
class TrafficRecorder {
public:
    bool open(const std::filesystem::path& path, TrafficLogLimits limits, std::string* error) {
        return log_.open(path, limits, error);
    }
    void close() { log_.close(); }
    bool isOpen() const { return log_.isOpen(); }
    // False once a write has failed (the log says why).
    bool take(const TrafficEvent& event);
    TrafficLog& log() { return log_; }

private:
    TrafficLineMaker lines_;
    TrafficLog log_;
};

}  // namespace kestrix::link
