/*
 * Runs programs as child processes and turns measured figures into a text table or JSON. A child's
 * standard output comes through a pipe and is handed out line by line; its exit status, processor
 * time and peak memory are known once it has been reaped. SimProcess builds on this and returns
 * from its constructor only when the simulator has reported each endpoint asked for. Both result
 * formats are made from the same rows and derive overhead and ratio themselves. The code relies on
 * Linux, above all on /proc.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace kestrix::bench {

namespace {

double seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

std::string fixedText(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Enough digits to read, few enough to line up.
std::string figure(double v) {
    // The size is judged without the sign, so a negative overhead gets as many digits as a
    // positive one: 1234.6 gives "1235", 123.46 "123.5", -1.234 "-1.23" and 0.0123 "0.012".
    const double a = std::fabs(v);
    if (a >= 1000) return fixedText(v, 0);
    if (a >= 100) return fixedText(v, 1);
    if (a >= 1) return fixedText(v, 2);
    return fixedText(v, 3);
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonNumber(double v) {
    // JSON has no NaN or infinity. toJson relies on this when it passes NAN as the ratio to a zero
    // baseline.
    if (!std::isfinite(v)) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

}  // namespace

// Takes a copy because it sorts. No samples give a count of 0 and zeros throughout.
Stats summarise(std::vector<double> samples) {
    Stats s;
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    // The rank counts from 1 and is rounded up, so each result is a real sample and not an
    // average. Of 10 samples the median is the 5th and p95 the 10th, as 9.5 rounds up. The clamp
    // keeps the index inside the vector.
    const auto rank = [&](double p) {
        const auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples.size())));
        return samples[std::clamp<std::size_t>(k, 1, samples.size()) - 1];
    };
    s.count = static_cast<int>(samples.size());
    s.median = rank(0.5);
    s.p95 = rank(0.95);
    s.min = samples.front();
    s.max = samples.back();
    return s;
}

// Covers all threads of this process but no child processes.
double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Counts from an arbitrary start and is not moved by setting the clock, so only differences mean
// anything.
double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string executableDir() {
    char path[4096];
    // readlink writes no terminating zero; the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<std::size_t>(n));
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string simProgram() { return KESTRIX_SIM_PROGRAM; }

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& workDir, const std::string& stderrPath,
                           const std::vector<std::string>& extraEnvironment) {
    // Everything the child needs is built before fork: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), arguments.begin(), arguments.end());
    // The pointers lead into argStore, so they are taken only once it is complete: growing it
    // could move the strings. envStore and envp follow the same order.
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    envStore.insert(envStore.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the new program. The copy that dup2 puts on
    // standard output does not inherit the flag and stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(strerror(errno)));
    startedAt_ = monotonicSeconds();
    pid_ = fork();
    if (pid_ < 0) {
        // The destructor does not run when the constructor throws, so both ends are closed here.
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw std::runtime_error("fork: " + std::string(strerror(errno)));
    }
    if (pid_ == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        if (!stderrPath.empty()) {
            const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, STDERR_FILENO);
        }
        // The error file is opened before this, so its relative path counts from the parent's
        // directory, while a relative program path counts from workDir.
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails. The constructor still succeeds in the parent, which sees
        // the end of output and exit status 127. _exit leaves the parent's copied stdio buffers
        // and exit handlers alone.
        _exit(127);
    }
    // The parent has to give up its write end, or the pipe would not report end of output when the
    // child is gone.
    close(pipeFds[1]);
    out_ = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    wait(true);
    if (out_ >= 0) close(out_);
}

std::optional<std::string> ChildProcess::readLine(int timeoutMs) {
    // One deadline for the whole call, however many reads a line takes.
    const double deadline = monotonicSeconds() + timeoutMs / 1000.0;
    for (;;) {
        // Looked at before the time, so a line already buffered is returned even with a timeout of
        // 0.
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        if (out_ < 0) return std::nullopt;
        const int left = static_cast<int>((deadline - monotonicSeconds()) * 1000);
        if (left <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        const int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        // At the end, text without a newline still counts as a line: "a\nb" gives "a", then "b",
        // then nullopt.
        if (n <= 0) {
            close(out_);
            out_ = -1;
            if (pending_.empty()) return std::nullopt;
            std::string line = std::move(pending_);
            pending_.clear();
            return line;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

int ChildProcess::wait(bool terminate) {
    // After reaping, the stored status is returned and no signal is sent, as the system may have
    // given the pid to another process.
    if (reaped_ || pid_ <= 0) return status_;
    if (terminate) kill(pid_, SIGTERM);
    int status = 0;
    rusage u{};
    pid_t r;
    do {
        r = wait4(pid_, &status, 0, &u);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    cpuAtExit_ = seconds(u.ru_utime) + seconds(u.ru_stime);
    peakKb_ = u.ru_maxrss;
    // An end by signal gives -1, and so does the SIGTERM above unless the child handles it and
    // exits by itself.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

double ChildProcess::cpuSeconds() const {
    if (reaped_) return cpuAtExit_;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces: count fields after its ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) {
            stime = std::stoull(f);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

namespace {

std::vector<std::string> simArguments(const SimProcess::Options& o) {
    std::vector<std::string> args;
    // Port 0 lets the system pick a free port, which the constructor below reads from the
    // program's output.
    if (o.tcp) args.insert(args.end(), {"--tcp", "127.0.0.1:0"});
    if (o.pty) args.emplace_back("--pty");
    if (o.baud > 0) args.insert(args.end(), {"--baud", std::to_string(o.baud)});
    // The option carries no path: the log arrives on standard error, which SimProcess sends to
    // logPath.
    if (!o.logPath.empty()) args.emplace_back("--log");
    return args;
}

}  // namespace

SimProcess::SimProcess(const Options& options)
    : logPath_(options.logPath), child_(simProgram(), simArguments(options), {}, options.logPath) {
    int wanted = (options.tcp ? 1 : 0) + (options.pty ? 1 : 0);
    // Takes the reports in either order and skips other lines; each line has ten seconds to come.
    // On a throw child_ is already built, so its destructor ends the simulator.
    while (wanted > 0) {
        const auto line = child_.readLine(10'000);
        if (!line) throw std::runtime_error("kestrix-sim did not report where it listens");
        if (line->rfind("tcp ", 0) == 0) {
            tcpPort_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
            --wanted;
        } else if (line->rfind("pty ", 0) == 0) {
            ptyDevice_ = line->substr(4);
            --wanted;
        }
    }
}

// Reads the whole file again at each call; without a log path the result is 0.
long SimProcess::requestsLogged() const {
    std::ifstream log(logPath_);
    long lines = 0;
    for (std::string line; std::getline(log, line);) ++lines;
    return lines;
}

std::string formatTable(const std::vector<Row>& rows) {
    struct Cells {
        std::string group, name, value, baseline, overhead, ratio, target, met;
    };
    // The headings are the first row, so they count towards the column widths. Their order has to
    // match both pointer arrays below.
    std::vector<Cells> cells{
        {"group", "figure", "value", "baseline", "overhead", "ratio", "target", "met"}};
    for (const Row& r : rows) {
        Cells c;
        c.group = r.group;
        c.name = r.name;
        c.value = figure(r.value) + " " + r.unit;
        if (r.baseline) {
            c.baseline = figure(*r.baseline) + " " + r.unit + " (" + r.baselineName + ")";
            c.overhead = figure(r.value - *r.baseline) + " " + r.unit;
            // A value of 12.5 against a baseline of 10 gives overhead 2.50 and ratio 1.25; a zero
            // baseline has no ratio.
            c.ratio = *r.baseline != 0 ? fixedText(r.value / *r.baseline, 2) : "-";
        }
        c.target = r.target;
        c.met = r.met ? (*r.met ? "yes" : "NO") : "";
        cells.push_back(c);
    }
    // Widths in characters of the UTF-8 text (every text here is ASCII).
    std::size_t w[8] = {};
    for (const Cells& c : cells) {
        const std::string* f[8] = {&c.group,    &c.name,  &c.value,  &c.baseline,
                                   &c.overhead, &c.ratio, &c.target, &c.met};
        for (int i = 0; i < 8; ++i) w[i] = std::max(w[i], f[i]->size());
    }
    std::string out;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const Cells& c = cells[k];
        const std::string* f[8] = {&c.group,    &c.name,  &c.value,  &c.baseline,
                                   &c.overhead, &c.ratio, &c.target, &c.met};
        out += "|";
        for (int i = 0; i < 8; ++i)
            out += " " + *f[i] + std::string(w[i] - f[i]->size(), ' ') + " |";
        out += "\n";
        if (k == 0) {
            out += "|";
            // Two dashes more than the width cover the space on either side of a cell.
            for (int i = 0; i < 8; ++i) out += std::string(w[i] + 2, '-') + "|";
            out += "\n";
        }
    }
    return out;
}

std::string toJson(const std::vector<Row>& rows, const std::string& machine) {
    std::string out = "{\n  \"machine\": " + jsonString(machine) + ",\n  \"results\": [\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        out += "    {\"group\": " + jsonString(r.group) + ", \"name\": " + jsonString(r.name) +
               ", \"value\": " + jsonNumber(r.value) + ", \"unit\": " + jsonString(r.unit);
        // Keys without a value are left out, so a reader has to allow for their absence. Only the
        // ratio to a zero baseline is present as null.
        if (r.baseline) {
            out += ", \"baseline\": " + jsonNumber(*r.baseline) +
                   ", \"baseline_name\": " + jsonString(r.baselineName) +
                   ", \"overhead\": " + jsonNumber(r.value - *r.baseline) +
                   ", \"ratio\": " + jsonNumber(*r.baseline != 0 ? r.value / *r.baseline : NAN);
        }
        if (!r.target.empty()) out += ", \"target\": " + jsonString(r.target);
        if (r.met) out += std::string(", \"met\": ") + (*r.met ? "true" : "false");
        if (!r.note.empty()) out += ", \"note\": " + jsonString(r.note);
        out += i + 1 < rows.size() ? "},\n" : "}\n";
    }
    return out + "  ]\n}\n";
}

double loadAverage() {
    double load[1] = {-1};
    // getloadavg returns how many averages it filled in, so anything but 1 means unknown.
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

std::string machineDescription() {
    utsname u{};
    uname(&u);
    std::string cpu;
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it. The first processor's entry is enough;
            // without one the parentheses stay empty.
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    return std::to_string(std::thread::hardware_concurrency()) + " cpus (" + cpu + "), " +
           u.sysname + " " + u.release;
}

}  // namespace kestrix::bench
