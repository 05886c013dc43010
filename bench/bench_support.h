#pragma once

// Pieces shared by the benchmark programs: child processes (the simulator runs in its own, so
// that its processor time is never counted as ours), timing statistics, processor time, and
// the table of results with its JSON form.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::bench {

// Wire time of `bytes` at `baud`, ten bits per byte, in ms.
inline double wireMs(int bytes, int baud) { return bytes * 10'000.0 / baud; }

struct Stats {
    int count = 0;
    double median = 0;
    double p95 = 0;
    double min = 0;
    double max = 0;
};
// Nearest-rank percentiles of the samples.
Stats summarise(std::vector<double> samples);

// Seconds of processor time (user + system) of this process so far.
double processCpuSeconds();
double monotonicSeconds();

// Directory of the running executable; the other benchmark programs and kestrix-sim are found
// relative to it.
std::string executableDir();
// Path of the kestrix-sim program of this build.
std::string simProgram();

// A program run as a child process with its standard output on a pipe (standard error goes to
// `stderrPath` when given, else it is inherited).
class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& workDir = {}, const std::string& stderrPath = {},
                 const std::vector<std::string>& extraEnvironment = {});
    ~ChildProcess();  // SIGTERM if still running, then reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Next line of its standard output without the newline; nullopt at end of output or after
    // `timeoutMs`.
    std::optional<std::string> readLine(int timeoutMs);
    // Waits for the end (SIGTERM first when `terminate`); returns the exit status, -1 when it
    // did not end normally.
    int wait(bool terminate = false);
    pid_t pid() const { return pid_; }
    // User + system seconds of the child so far (from /proc while it runs, exact once reaped).
    double cpuSeconds() const;
    // Peak resident memory in kB once reaped.
    long peakResidentKb() const { return peakKb_; }
    double startedAt() const { return startedAt_; }  // monotonicSeconds just before the spawn

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    bool reaped_ = false;
    int status_ = -1;
    double cpuAtExit_ = 0;
    long peakKb_ = 0;
    double startedAt_ = 0;
};

// kestrix-sim in its own process, serving TCP on a free loopback port and/or a
// pseudo-terminal paced at `baud` (0: not paced).
class SimProcess {
  public:
    struct Options {
        bool tcp = false;
        bool pty = false;
        int baud = 0;
        std::string logPath;  // one line per request received, when given
    };
    explicit SimProcess(const Options& options);
    std::uint16_t tcpPort() const { return tcpPort_; }
    const std::string& ptyDevice() const { return ptyDevice_; }
    ChildProcess& process() { return child_; }
    // Requests received so far, counted from the log (needs logPath).
    long requestsLogged() const;

  private:
    std::string logPath_;
    ChildProcess child_;
    std::uint16_t tcpPort_ = 0;
    std::string ptyDevice_;
};

// One figure beside its baseline.
struct Row {
    std::string group;  // transaction, continuous, start-up, processor, simulator
    std::string name;
    double value = 0;
    std::string unit;
    std::optional<double> baseline;
    std::string baselineName;
    // What is compared: "overhead" (value - baseline, lower is better) and "ratio"
    // (value / baseline) are always derived when a baseline exists.
    std::string target;       // e.g. "overhead < 2 ms"; empty: no target
    std::optional<bool> met;  // set with the target
    std::string note;

    Row(std::string g, std::string n, double v, std::string u)
        : group(std::move(g)), name(std::move(n)), value(v), unit(std::move(u)) {}
    Row& withBaseline(double v, std::string what) {
        baseline = v;
        baselineName = std::move(what);
        return *this;
    }
    Row& withTarget(std::string text, bool isMet) {
        target = std::move(text);
        met = isMet;
        return *this;
    }
    Row& withNote(std::string text) {
        note = std::move(text);
        return *this;
    }
};

std::string formatTable(const std::vector<Row>& rows);
std::string toJson(const std::vector<Row>& rows, const std::string& machine);
// "nproc N, kernel ..., Qt ..." for the head of the table.
std::string machineDescription();

// The machine's load average over the last minute (getloadavg), -1 when unknown: wall-clock
// figures are only comparable beside it.
double loadAverage();

}  // namespace kestrix::bench
