// Every benchmark of the tool, each figure beside a baseline measured in the same run, printed
// as one table and written as JSON. The controller simulator always runs in its own process.
//
//   kestrix-bench [--quick] [--seconds S] [--json FILE] [--only GROUP,...]
//
// Groups: transaction, continuous, simulator, start-up, paint, processor, plant. --quick runs every group
// with tiny durations and counts (a smoke run: the figures mean nothing then).
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/link_runs.h"
#include "bench/plant_runs.h"
#include "link/fd_io.h"
#include "link/frame.h"
#include "link/tcp_link.h"

namespace fs = std::filesystem;
using namespace kestrix;
using namespace kestrix::bench;
using link::PageCode;
using link::RequestKind;

namespace {

// Holds the command line's choices, which decide what the rest of the program runs. parseArguments
// fills it and main asks wants() before each group; a chosen group measures, usually by starting
// child processes and reading their printed lines, and appends its figures to one shared vector of
// rows. main prints that vector as a table and can also write it as JSON. The groups run in a
// fixed order because the TCP rate from the continuous group serves as a baseline in the simulator
// group. A failed measurement throws, which ends the run with the rows collected so far still
// printed.
struct Config {
    bool quick = false;
    // parseArguments compares against this same value to see whether --quick may shorten the runs,
    // so the default and that test have to change together.
    double seconds = 10;  // continuous and processor runs
    std::string json;
    std::set<std::string> only;
    // An empty set selects every group, so running without --only measures everything.
    bool wants(const std::string& group) const { return only.empty() || only.count(group); }
};

constexpr int kStation = 1;
constexpr int kAllModulesAddress = 0;  // every module type answers here
constexpr int kAiCalibrationAddress = 2;
// Only the initialise case of the simulator group is sent here; piRead uses kAllModulesAddress
// instead.
constexpr int kPiAddress = 6;

// The request that the continuous read runs: the PI page's read (10-byte request, 98-byte
// answer), a page that is read continuously in the field.
link::Request piRead() {
    // The result of findRequest is dereferenced at once, so the page and kind named here must be a
    // pair that it knows.
    return link::buildRequest(*link::findRequest(PageCode::Pi, RequestKind::Read), kStation,
                              kAllModulesAddress);
}

// ---- one transaction ------------------------------------------------------------------------

// kestrix-bench-transaction times the exchanges; each line of its --machine output becomes a
// median and a 95th-percentile row beside the wire time of request and answer.
void transactionGroup(const Config& cfg, std::vector<Row>& rows) {
    // The link rests between two transactions, as between two clicks.
    const std::vector<std::string> args = {"--machine", "--parts", "--samples",
                                           cfg.quick ? "2" : "40", "--gap-ms",
                                           cfg.quick ? "0" : "100"};
    // The probe does the timing in its own process; this side only parses tab-separated lines and
    // turns them into rows.
    ChildProcess bench(executableDir() + "/kestrix-bench-transaction", args);
    int lines = 0;
    // The limit is 300,000 ms for each line, not for the whole run, so a long series of exchanges
    // is fine as long as lines keep coming.
    while (const auto line = bench.readLine(300'000)) {
        std::istringstream in(*line);
        std::string tag, linkName, exchange;
        int baud = 0, requestBytes = 0, answerBytes = 0, samples = 0, failures = 0;
        double median = 0, p95 = 0;
        std::getline(in, tag, '\t');
        // A "part" line carries two text fields and two numbers. It yields two rows without
        // baseline or target, and it does not count towards `lines`.
        if (tag == "part") {
            // pty 9600 split by the engine's own stamps: what is ours and what is the line's.
            std::string key, what;
            double partMedian = 0, partP95 = 0;
            std::getline(in, key, '\t');
            std::getline(in, what, '\t');
            in >> partMedian >> partP95;
            // Anything other than "wake" or "line" gets the last description, so a new kind of
            // part in the probe's output needs its own branch here.
            const char* meaning = what == "wake"   ? "start to request written (worker wake-up)"
                                  : what == "line" ? "request written to last chunk, beyond wire"
                                                   : "last chunk to onAnswer";
            for (const auto& [stat, value] :
                 {std::pair{"median", partMedian}, std::pair{"p95", partP95}})
                rows.push_back(Row("transaction",
                                   "  pty 9600, " + key + ", " + meaning + ", " + stat, value,
                                   "ms"));
            continue;
        }
        // Lines with any other tag are skipped, so the probe may print further kinds of line
        // without upsetting this parser.
        if (tag != "result") continue;
        // The link name is read up to the tab because it may contain spaces. The exchange is read
        // with >> below and so has to be a single word.
        std::getline(in, linkName, '\t');
        in >> baud >> exchange >> requestBytes >> answerBytes >> samples >> median >> p95 >>
            failures;
        // Only complete result lines are counted, which lets the check after the loop notice a
        // probe that exited normally but measured nothing.
        ++lines;
        // A link without a baud rate has no wire time, so its baseline is 0 and the whole measured
        // time counts as overhead.
        const double wire = baud > 0 ? wireMs(requestBytes + answerBytes, baud) : 0;
        const std::string what = linkName + ", " + exchange;
        for (const auto& [stat, value] : {std::pair{"median", median}, std::pair{"p95", p95}}) {
            Row row("transaction", what + ", " + stat, value, "ms");
            row.withBaseline(wire, baud > 0 ? "wire time" : "no wire");
            // The target applies to what is left after the wire time: 114.1 ms measured against
            // 112.5 ms of wire leaves 1.6 ms and passes, while 115 ms leaves 2.5 ms and misses.
            row.withTarget("overhead < 2 ms", value - wire < 2.0);
            if (failures > 0)
                row.withNote(std::to_string(failures) + " of " + std::to_string(samples) +
                         " runs not sound");
            rows.push_back(row);
        }
    }
    // wait() comes after the read loop, once the output has been consumed. A zero exit code is not
    // enough by itself; at least one result line is needed too.
    if (bench.wait() != 0 || lines == 0)
        throw std::runtime_error("kestrix-bench-transaction failed");
}

// ---- continuous read at interval 0 ----------------------------------------------------------

struct ContinuousResult {
    // Counts sound answers only, so damaged answers lower the rate instead of inflating it.
    double answersPerSecond = 0;
    double cpuShare = 0;  // of one core, this process (the engine's threads and the keep-alive)
    // Both are differences over the measured interval, not totals since the link opened, so
    // `answers` minus `sound` is the number of bad answers within it.
    long sound = 0, answers = 0;
};

// Runs one continuous read on a fresh link and takes counters and clocks before and after a sleep.
// The engine works on its own threads meanwhile, so this thread adds next to nothing to the
// processor time.
ContinuousResult runContinuous(const LinkChoice& choice, double seconds) {
    BenchLink bench(choice, 0);
    const link::Request request = piRead();
    AnswerCounter& counter = bench.counter();
    // The expected length is set before the transaction starts, so that the counter can already
    // judge the first answer by it.
    counter.expect(request.expectedAnswerLength);
    if (!bench.deviceLink().startTransaction(PageCode::Pi, request.bytes,
                                             request.expectedAnswerLength, -1, &counter))
        throw std::runtime_error("engine busy");
    // Settle: the first answer is in and the run is at speed.
    counter.waitFor(1, 10'000);
    // The counters keep running from the first answer on, so the start values are remembered and
    // subtracted; that keeps the settling phase out of the result.
    const long a0 = counter.answers(), s0 = counter.sound();
    const double t0 = monotonicSeconds(), c0 = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // The end values are taken before the transaction is stopped, so the time spent stopping and
    // joining the worker enters neither the rate nor the processor share.
    const long a1 = counter.answers(), s1 = counter.sound();
    const double t1 = monotonicSeconds(), c1 = processCpuSeconds();
    bench.deviceLink().stopAndJoinTransaction();
    ContinuousResult r;
    r.answers = a1 - a0;
    r.sound = s1 - s0;
    // Divides by the time that really passed, not by `seconds`, because a sleep may last longer
    // than asked.
    r.answersPerSecond = static_cast<double>(r.sound) / (t1 - t0);
    // Processor time is summed over the threads of the process, so 0.05 means five percent of one
    // core and several busy threads could take it above 1.
    r.cpuShare = (c1 - c0) / (t1 - t0);
    return r;
}

// Besides adding rows, this sets tcpRate from the TCP run. main passes that value on to
// simulatorGroup, so this group has to come first.
void continuousGroup(const Config& cfg, std::vector<Row>& rows, double& tcpRate) {
    const link::Request request = piRead();
    // One full exchange is request plus answer, 10 + 98 = 108 bytes for the PI read, and both
    // directions count against the wire limit.
    const int bytes = request.length() + request.expectedAnswerLength;
    for (const LinkChoice& choice :
         {LinkChoice{false, 9600}, LinkChoice{false, 115200}, LinkChoice{true, 0}}) {
        const ContinuousResult r = runContinuous(choice, cfg.seconds);
        Row row("continuous", "PI read 10/98, interval 0, " + choice.name() + ": answers/s",
                r.answersPerSecond, "1/s");
        if (!choice.tcp) {
            // The limit is the number of whole exchanges that fit into a second: a wire time of
            // 100 ms would allow 10 answers/s, and the target would then ask for more than 9.
            const double limit = 1000.0 / wireMs(bytes, choice.baud);
            row.withBaseline(limit, "wire limit")
                .withTarget("ratio > 0.9", r.answersPerSecond > 0.9 * limit);
        } else {
            tcpRate = r.answersPerSecond;
            row.note = "no wire limit on loopback; see the simulator's own rate";
        }
        // Appends to the note instead of replacing it, since the TCP row already has one; the
        // separator is added only in that case.
        if (r.sound != r.answers)
            row.note += (row.note.empty() ? "" : "; ") + std::to_string(r.answers - r.sound) +
                        " of " + std::to_string(r.answers) + " answers not sound";
        rows.push_back(row);
        rows.push_back(
            Row("continuous", "  processor, same run, " + choice.name(), r.cpuShare * 100, "% core")
                .withNote("engine and keep-alive threads of this process; no target at "
                      "interval 0"));
    }
}

// ---- the simulator's own rate ---------------------------------------------------------------

// Answers per second that kestrix-sim gives a client that sends the next request as soon as
// an answer is in, over TCP loopback.
double simulatorRate(const link::Request& request, double seconds) {
    // Each call starts a simulator of its own, so no case inherits load or state from the one
    // before.
    SimProcess::Options o;
    o.tcp = true;
    SimProcess sim(o);
    int socket = link::connectTcp("127.0.0.1", sim.tcpPort(), 5000);
    if (socket < 0) throw std::runtime_error("cannot connect to kestrix-sim");
    // The request is converted once, before the clock starts, so the loop measures the exchange
    // and not the conversion.
    const std::vector<std::uint8_t> network = link::toNetworkForm(request.bytes);
    // Over TCP the answer is read as four bytes longer than the request's expected length, so a
    // 98-byte answer fills 102 bytes. The buffer and the completeness check both use this figure.
    const int expected = request.expectedAnswerLength + 4;
    std::vector<std::uint8_t> answer(static_cast<std::size_t>(expected));
    long count = 0;
    const double start = monotonicSeconds();
    // `now` advances only after a complete answer, so the final division covers exactly the time
    // in which `count` answers arrived.
    double now = start;
    while (now - start < seconds) {
        link::writeFor(socket, network.data(), static_cast<int>(network.size()), 1000);
        // Only one request is outstanding at a time, because the next is written after the whole
        // answer is in. The rate is therefore the inverse of the round trip, not a pipelined
        // throughput.
        if (link::readFor(socket, answer.data(), expected, 1000) != expected) break;
        ++count;
        now = monotonicSeconds();
    }
    link::closeTcp(socket);
    return static_cast<double>(count) / (now - start);
}

void simulatorGroup(const Config& cfg, std::vector<Row>& rows, double tcpRate) {
    // The length is fixed here for each case; --seconds does not reach this group.
    const double seconds = cfg.quick ? 0.2 : 2;
    struct Case {
        const char* name;
        link::Request request;
        // Marks the case that matches the continuous group's request, the only one for which
        // tcpRate is a fair comparison.
        bool continuous;
    };
    const Case cases[] = {
        {"PI read 10/98", piRead(), true},
        {"initialise 10/10",
         link::buildRequest(*link::findRequest(PageCode::Pi, RequestKind::Initialise), kStation,
                            kPiAddress),
         false},
        {"AI calibration FLASH read 10/266",
         link::buildRequest(
             *link::findRequest(PageCode::AiCalibration, RequestKind::ReadFlashBlock), kStation,
             kAiCalibrationAddress),
         false},
    };
    for (const Case& c : cases) {
        const double rate = simulatorRate(c.request, seconds);
        Row row("simulator",
                std::string("kestrix-sim alone, tight TCP client, ") + c.name + ": answers/s", rate,
                "1/s");
        // tcpRate is still 0 when --only left out the continuous group, and the row then goes
        // without a baseline.
        if (c.continuous && tcpRate > 0) row.withBaseline(tcpRate, "tool, tcp interval 0");
        // Its time per answer stays below a tenth of the 2 ms overhead budget.
        row.withTarget("> 5000/s (< 0.2 ms each)", rate > 5000);
        rows.push_back(row);
    }
}

// ---- start-up and memory --------------------------------------------------------------------

struct Launch {
    // Time from starting the process to its first paint, so loading the program and its libraries
    // is included.
    double ms = 0;
    double peakMb = 0;
    int width = 0;  // of the window painted
    int height = 0;
};

Launch launchUntilShown(const std::string& program, const std::string& workDir,
                        const std::string& windowSize = {}) {
    // The offscreen platform makes the launch independent of a display server, so the figures
    // leave out any compositor or real screen.
    std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen"};
    // The variable is set only when a size was asked for; otherwise the program opens at its own
    // default size.
    if (!windowSize.empty()) environment.push_back("KESTRIX_BENCH_WINDOW_SIZE=" + windowSize);
    ChildProcess child(program, {}, workDir, "/dev/null", environment);
    const auto line = child.readLine(30'000);
    // The prefix must match in full, because the parsing below skips exactly its six characters.
    if (!line || line->rfind("shown ", 0) != 0)
        throw std::runtime_error(program + " was not shown within 30 s");
    std::istringstream in(line->substr(6));
    long long ns = 0;
    long kb = 0;
    Launch launch;
    in >> ns >> kb >> launch.width >> launch.height;
    // The exit code is checked after the line was read: a program that painted and then crashed is
    // an error, not a measurement.
    if (child.wait() != 0) throw std::runtime_error(program + " did not exit cleanly");
    // The child's stamp is in nanoseconds and the start time in seconds, both on the monotonic
    // clock. A stamp of 5,250,000,000 ns with a start at 5.1 s gives 5250 - 5100 = 150 ms.
    launch.ms = static_cast<double>(ns) / 1e6 - child.startedAt() * 1000.0;
    launch.peakMb = static_cast<double>(kb) / 1024.0;
    return launch;
}

// Writing `bytes` of memory just mapped, then the same memory again, in ms: what a window's
// image costs the first time it is painted, beyond the painting itself.
std::pair<double, double> firstAndSecondWriteMs(std::size_t bytes) {
    // Anonymous memory gets its physical pages only when it is touched, so the first fill pays for
    // the page faults and the second does not. Memory from an allocator could already have been
    // touched and would hide the difference.
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
    // The pointer itself is volatile, so each fill loads it anew instead of relying on what is
    // known about the mapping; nothing reads the memory back afterwards.
    auto* volatile bytesOut = static_cast<unsigned char*>(memory);
    auto fill = [&](unsigned char value) {
        const double t0 = monotonicSeconds();
        std::memset(bytesOut, value, bytes);
        return (monotonicSeconds() - t0) * 1000.0;
    };
    // The order is the measurement: these two calls must stay in sequence, with nothing writing to
    // the memory before the first.
    const double first = fill(0xee);
    const double second = fill(0x11);
    munmap(memory, bytes);
    return {first, second};
}

// The first visit of page `index` in a sheet just started: from the tab change to the page
// painted, in ms.
double firstVisitMs(const std::string& workDir, int index) {
    // A page can be visited for the first time only once per process, so each sample needs a new
    // one. The page index travels in an environment variable.
    ChildProcess child(executableDir() + "/kestrix-bench-startup", {}, workDir, "/dev/null",
                       {"QT_QPA_PLATFORM=offscreen", "KESTRIX_BENCH_VISIT=" + std::to_string(index)});
    double ms = -1;
    // The negative start value means that no visit has been reported yet. Other lines the program
    // prints are passed over, each with a new wait of up to 30 s.
    while (ms < 0) {
        const auto line = child.readLine(30'000);
        if (!line)
            throw std::runtime_error("kestrix-bench-startup did not visit page " +
                                     std::to_string(index));
        // The figure arrives in nanoseconds: "visited 12500000" becomes 12.5 ms.
        if (line->rfind("visited ", 0) == 0) ms = std::stod(line->substr(8)) / 1e6;
    }
    if (child.wait() != 0) throw std::runtime_error("kestrix-bench-startup did not exit cleanly");
    return ms;
}

void startupGroup(const Config& cfg, std::vector<Row>& rows) {
    const std::string dir = executableDir();
    // The process id in the name keeps two benchmark runs at the same time out of each other's
    // directory.
    const fs::path work = fs::temp_directory_path() / ("kestrix-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    // Start-up varies by a tenth from run to run with what else the machine does: the median of
    // many runs, taken in turns, is what two programs are compared by.
    const int runs = cfg.quick ? 1 : 41;
    // Fewer than the launches above, and counted separately, so the label of the visit row names
    // this number and not `runs`.
    const int visits = cfg.quick ? 1 : 15;
    std::vector<double> sheetMs, minimalMs, sheetMb, minimalMb, sameSizeMs;
    // One unmeasured launch of each fills the page cache.
    const Launch first = launchUntilShown(dir + "/kestrix-bench-startup", work);
    launchUntilShown(dir + "/kestrix-bench-minimal-qt", work);
    // The minimal program again, at the size the sheet opens at: what the larger window costs
    // by itself (the first touch of its image's memory, the larger fill).
    const std::string sheetSize = std::to_string(first.width) + "x" + std::to_string(first.height);
    const std::string shownSize =
        std::to_string(first.width) + " x " + std::to_string(first.height);
    // The three programs alternate within each round, so a slow spell of the machine falls on all
    // of them and not on one series alone.
    for (int i = 0; i < runs; ++i) {
        const Launch s = launchUntilShown(dir + "/kestrix-bench-startup", work);
        const Launch m = launchUntilShown(dir + "/kestrix-bench-minimal-qt", work);
        const Launch sized = launchUntilShown(dir + "/kestrix-bench-minimal-qt", work, sheetSize);
        sheetMs.push_back(s.ms);
        minimalMs.push_back(m.ms);
        sheetMb.push_back(s.peakMb);
        minimalMb.push_back(m.peakMb);
        sameSizeMs.push_back(sized.ms);
    }
    // The module page with the most cells, "AI通道采集及标定" (8 channels of 7 columns), shown
    // for the first time.
    constexpr int kAiAcquisitionIndex = 3;
    std::vector<double> visitMs;
    for (int i = 0; i < visits; ++i)
        visitMs.push_back(firstVisitMs(work.string(), kAiAcquisitionIndex));
    // All launches are over by now; what follows works on the collected numbers and on memory of
    // this process.
    fs::remove_all(work);
    const Stats st = summarise(sheetMs), mt = summarise(minimalMs);
    const Stats sm = summarise(sheetMb), mm = summarise(minimalMb);
    const std::string n = " (median of " + std::to_string(runs) + ")";
    // The target compares medians, so single outliers do not decide it: with 100 ms for the
    // minimal program the sheet may take up to 120 ms.
    rows.push_back(Row("start-up", "process start to sheet painted, offscreen" + n, st.median, "ms")
                       .withBaseline(mt.median, "minimal Qt")
                       .withTarget("ratio <= 1.2", st.median <= 1.2 * mt.median));
    rows.push_back(Row("start-up",
                       "  the same, against the minimal program opened at " + shownSize + n,
                       st.median, "ms")
                       .withBaseline(summarise(sameSizeMs).median, "minimal Qt, same size"));
    std::vector<double> firstWrite, secondWrite;
    // Four bytes a pixel, as the 32-bit image Qt paints a window into.
    const std::size_t imageBytes = std::size_t(first.width) * std::size_t(first.height) * 4;
    for (int i = 0; i < runs; ++i) {
        const auto [once, again] = firstAndSecondWriteMs(imageBytes);
        firstWrite.push_back(once);
        secondWrite.push_back(again);
    }
    // For a window of 1000 x 700 the image is 2,800,000 bytes, shown as 2734 kB because the
    // division drops the fraction.
    rows.push_back(Row("start-up", "  of it: first write of a " + shownSize + " window image (" +
                                       std::to_string(imageBytes / 1024) + " kB), fresh memory" + n,
                       summarise(firstWrite).median, "ms")
                       .withBaseline(summarise(secondWrite).median, "the same written again"));
    rows.push_back(Row("start-up", "peak resident memory at first paint" + n, sm.median, "MB")
                       .withBaseline(mm.median, "minimal Qt")
                       .withTarget("ratio <= 1.2", sm.median <= 1.2 * mm.median));
    const Stats vt = summarise(visitMs);
    rows.push_back(Row("start-up",
                       "first visit of AI acquisition page, tab change to painted (median of " +
                           std::to_string(visits) + ")",
                       vt.median, "ms")
                       .withTarget("< 30 ms", vt.median < 30));
    // The slowest visit is given for information and has no target, since one disturbed run would
    // be enough to miss it.
    rows.push_back(Row("start-up", "  the same, slowest of the runs", vt.max, "ms"));
}

// ---- answer to painted grid -----------------------------------------------------------------

// Link settings in `dir` that point the tool at `sim` over TCP, written by the simulator itself.
void writeLinkSettingsFor(const SimProcess& sim, const fs::path& dir) {
    // The simulator must already be running, because its TCP port goes into the settings. The
    // files have to be in place before the tool starts with `dir` as its working directory.
    ChildProcess writer(simProgram(),
                        {"--write-settings", dir.string(), "--tcp",
                         "127.0.0.1:" + std::to_string(sim.tcpPort())},
                        {}, "/dev/null");
    if (writer.wait() != 0) throw std::runtime_error("kestrix-sim --write-settings failed");
}

// kestrix-bench-paint against kestrix-sim over TCP: per page, from the worker's hand-over of a
// read's answer until the window has painted it, beside the same page's status-only answer
// ("初始化"); and the hand-over's own part (until the window's thread took the answer).
void paintGroup(const Config& cfg, std::vector<Row>& rows) {
    const fs::path work =
        fs::temp_directory_path() / ("kestrix-bench-paint-" + std::to_string(getpid()));
    fs::create_directories(work);
    // Remembers the pages in the order the probe first reported them; the maps below would list
    // them sorted by name.
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> reads, statuses;
    // Collected over all pages and both kinds of answer, because the rows made from it describe
    // the hand-over in general.
    std::vector<double> handOver;
    {
        SimProcess::Options o;
        o.tcp = true;
        SimProcess sim(o);
        writeLinkSettingsFor(sim, work);
        // The argument is a count, not a duration, so --seconds has no influence on this group.
        ChildProcess probe(executableDir() + "/kestrix-bench-paint", {cfg.quick ? "2" : "30"},
                           work.string(), "/dev/null", {"QT_QPA_PLATFORM=offscreen"});
        while (const auto line = probe.readLine(120'000)) {
            std::istringstream in(*line);
            std::string tag, page, kind;
            double total = 0, taken = 0;
            std::getline(in, tag, ' ');
            if (tag != "sample") continue;
            std::getline(in, page, '\t');
            std::getline(in, kind, '\t');
            in >> total >> taken;
            // Being a key of `reads` is the sign that a page is already in `order`, so this test
            // must come before the sample is stored.
            if (!reads.count(page)) order.push_back(page);
            (kind == "read" ? reads[page] : statuses[page]).push_back(total);
            // Creates the entry even when the sample was a status answer. Without it, a page whose
            // first samples are status answers would be added to `order` again with each of them.
            reads[page];
            handOver.push_back(taken);
        }
        if (probe.wait() != 0 || order.empty())
            throw std::runtime_error("kestrix-bench-paint failed");
    }
    // The simulator and the probe went out of scope with the block above, so the directory is
    // removed only after both objects are gone.
    fs::remove_all(work);
    for (const std::string& page : order) {
        const Stats r = summarise(reads[page]);
        const auto& st = statuses[page];
        // A page without status answers keeps default figures here, and the check below then
        // leaves out its baseline.
        const Stats s = st.empty() ? Stats{} : summarise(st);
        for (const auto& [stat, value, base] :
             {std::tuple{"median", r.median, s.median}, std::tuple{"p95", r.p95, s.p95}}) {
            Row row("paint", "answer handed over to grid painted, " + page + ", " + stat, value,
                    "ms");
            if (!st.empty()) row.withBaseline(base, "status line only");
            // A display at 60 Hz shows a frame every 1000 / 60 = 16.7 ms, so an answer within that
            // time is painted no later than about one frame after its hand-over.
            row.withTarget("< 16.7 ms (a frame)", value < 16.7);
            rows.push_back(row);
        }
    }
    const Stats h = summarise(handOver);
    rows.push_back(Row("paint", "  of it the hand-over to the window's thread, every answer, median",
                       h.median, "ms"));
    rows.push_back(Row("paint", "  the same, p95", h.p95, "ms"));
}

// ---- processor time of the tool -------------------------------------------------------------

struct SheetRun {
    // Share of one core used by the sheet's process while it measured; the simulator's share is
    // kept apart in simCpuShare.
    double cpuShare = 0;
    double wall = 0;
    double simCpuShare = 0;
    long requests = 0;
    // flood only
    long rssStartKb = 0, rssEndKb = 0, peakKb = 0;
    // Time in ms from ending the continuous read to the end of its worker, as reported by the
    // sheet.
    double stopMs = 0;
    // monitor only
    long monitorRows = 0, monitorCapacity = 0, monitorMissed = 0;
    // trend only
    long trendSeries = 0, trendPoints = 0;
};

// Runs the sheet against a simulator of its own in one mode and reads its report. The lines come
// in a fixed order: "cpu" first, then "trend" or "monitor" in those modes, and "flood" last for
// the flood and monitor modes. The reads below must follow the same order as the probe's output.
SheetRun runSheet(const std::string& mode, double seconds) {
    const fs::path work =
        fs::temp_directory_path() / ("kestrix-bench-sheet-" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string log = (work / "requests.log").string();
    SheetRun r;
    {
        SimProcess::Options o;
        o.tcp = true;
        o.logPath = log;
        SimProcess sim(o);
        writeLinkSettingsFor(sim, work);
        // Taken before the sheet starts, so the processor time the simulator needed for its own
        // start is not charged to the run.
        const double simCpu0 = sim.process().cpuSeconds();
        ChildProcess sheet(executableDir() + "/kestrix-bench-sheet",
                           {mode, std::to_string(seconds)}, work.string(), "/dev/null",
                           {"QT_QPA_PLATFORM=offscreen"});
        // Generous: the probe waits up to a minute for the first answer before it measures.
        const auto line = sheet.readLine(static_cast<int>(seconds * 1000) + 120'000);
        // An "error" line is checked before the general prefix test, so that the probe's own
        // message reaches the user instead of "reported nothing".
        if (line && line->rfind("error ", 0) == 0)
            throw std::runtime_error("kestrix-bench-sheet " + mode + ": " + line->substr(6));
        if (!line || line->rfind("cpu ", 0) != 0)
            throw std::runtime_error("kestrix-bench-sheet " + mode + " reported nothing");
        std::istringstream in(line->substr(4));
        double cpu = 0;
        in >> cpu >> r.wall;
        // Uses the wall time the sheet measured itself, so its start-up and the wait for the first
        // answer stay out of the share.
        r.cpuShare = cpu / r.wall;
        if (mode == "trend") {
            const auto t = sheet.readLine(60'000);
            if (!t || t->rfind("trend ", 0) != 0)
                throw std::runtime_error("kestrix-bench-sheet trend reported no series (" +
                                         (t ? "\"" + *t + "\"" : std::string("no line")) + ")");
            std::istringstream series(t->substr(6));
            series >> r.trendSeries >> r.trendPoints;
        }
        if (mode == "monitor") {
            const auto m = sheet.readLine(30'000);
            if (!m || m->rfind("monitor ", 0) != 0)
                throw std::runtime_error("kestrix-bench-sheet monitor reported no rows");
            std::istringstream rows(m->substr(8));
            rows >> r.monitorRows >> r.monitorCapacity >> r.monitorMissed;
        }
        // The monitor mode ends with the same line as the flood mode, so the memory and stop
        // figures are filled in for both.
        if (mode == "flood" || mode == "monitor") {
            const auto flood = sheet.readLine(30'000);
            if (!flood || flood->rfind("flood ", 0) != 0)
                throw std::runtime_error("kestrix-bench-sheet flood reported no stop");
            std::istringstream f(flood->substr(6));
            f >> r.rssStartKb >> r.rssEndKb >> r.peakKb >> r.stopMs;
        }
        if (sheet.wait() != 0) throw std::runtime_error("kestrix-bench-sheet did not exit cleanly");
        r.simCpuShare = (sim.process().cpuSeconds() - simCpu0) / r.wall;
        // Read while the simulator object still exists and before the work directory, where its
        // log is kept, is removed.
        r.requests = sim.requestsLogged();
    }
    fs::remove_all(work);
    return r;
}

// Runs the modes one after another, never at the same time, because later rows take earlier runs
// as baselines: trend is set against continuous, and monitor against flood.
void processorGroup(const Config& cfg, std::vector<Row>& rows) {
    const SheetRun c = runSheet("continuous", cfg.seconds);
    const SheetRun i = runSheet("idle", cfg.seconds);
    char s[32];
    // %g leaves out trailing zeros, so the labels read "10 s" or "0.3 s".
    std::snprintf(s, sizeof s, "%g s", cfg.seconds);
    rows.push_back(Row("processor",
                       std::string("sheet, PI continuous read at 500 ms over TCP, ") + s,
                       c.cpuShare * 100, "% core")
                       .withTarget("< 2 % core", c.cpuShare < 0.02)
                       .withNote(std::to_string(c.requests) + " requests answered"));
    rows.push_back(Row("processor", std::string("sheet idle, TCP link open with keep-alive, ") + s,
                       i.cpuShare * 100, "% core")
                       .withTarget("< 2 % core", i.cpuShare < 0.02));
    rows.push_back(Row("processor", "  simulator's own, continuous run (excluded above)",
                       c.simCpuShare * 100, "% core"));
    // The trend window with 8 series on the same reads: what it adds to the run without it.
    const SheetRun t = runSheet("trend", cfg.seconds);
    // The target is on the difference in percentage points, not on a ratio: if the plain run takes
    // 1.5 % of a core, this one has to stay below 2.5 %.
    rows.push_back(Row("processor",
                       std::string("sheet, the same with the trend window, 8 series, ") + s,
                       t.cpuShare * 100, "% core")
                       .withBaseline(c.cpuShare * 100, "without it")
                       .withTarget("< 1 % core more", t.cpuShare - c.cpuShare < 0.01)
                       .withNote(std::to_string(t.trendSeries) + " series, " +
                                 std::to_string(t.trendPoints) + " points in the first"));
    // The row is added before this check, so when it throws, the table main prints on failure
    // still shows the run. A trend window without its eight series would make the cost above
    // meaningless.
    if (t.trendSeries != 8 || t.trendPoints < 1)
        throw std::runtime_error("the trend window did not get 8 series with points (" +
                                 std::to_string(t.trendSeries) + " series, " +
                                 std::to_string(t.trendPoints) + " points)");

    // At interval 0 the window shows the newest answer; the rest never queue up for it.
    const SheetRun f = runSheet("flood", cfg.seconds);
    // Growth is the end value minus the start value, both in kB, so the 5 MB target is tested as 5
    // * 1024 kB. A decrease gives a negative figure and passes.
    rows.push_back(Row("processor",
                       std::string("sheet, PI continuous read at interval 0 over TCP, ") + s +
                           ": resident memory growth",
                       static_cast<double>(f.rssEndKb - f.rssStartKb) / 1024.0, "MB")
                       .withTarget("< 5 MB", f.rssEndKb - f.rssStartKb < 5 * 1024)
                       .withNote(std::to_string(f.requests) + " requests answered, peak " +
                                 std::to_string(f.peakKb / 1024) + " MB"));
    rows.push_back(Row("processor", "  same run: untick of 连续读 to the worker's end", f.stopMs,
                       "ms")
                       .withTarget("< 500 ms", f.stopMs < 500));
    rows.push_back(Row("processor", "  same run: processor", f.cpuShare * 100, "% core"));

    // The same run with the traffic monitor open: capture, table and memory within its bound.
    const SheetRun m = runSheet("monitor", cfg.seconds);
    // Here the target is a ratio to the flood run: 20 % of a core without the monitor allows 22 %
    // with it. The request counts in the note show whether both runs did similar work.
    rows.push_back(Row("processor",
                       std::string("sheet with 通讯监视 open, PI interval 0 over TCP, ") + s,
                       m.cpuShare * 100, "% core")
                       .withBaseline(f.cpuShare * 100, "same run without it")
                       .withTarget("<= 1.1 x", m.cpuShare <= 1.1 * f.cpuShare)
                       .withNote(std::to_string(m.requests) + " requests answered (" +
                                 std::to_string(f.requests) + " without)"));
    // The allowance is larger than in the flood run because the monitor keeps captured entries and
    // table rows, which fill up during the run.
    rows.push_back(Row("processor", "  same run: resident memory growth",
                       static_cast<double>(m.rssEndKb - m.rssStartKb) / 1024.0, "MB")
                       .withTarget("< 40 MB (ring and rows)", m.rssEndKb - m.rssStartKb < 40 * 1024)
                       .withNote("peak " + std::to_string(m.peakKb / 1024) + " MB"));
    // The bound comes from the sheet's own report, so this row follows it if the capacity changes.
    rows.push_back(Row("processor", "  same run: monitor rows at the end",
                       static_cast<double>(m.monitorRows), "rows")
                       .withBaseline(static_cast<double>(m.monitorCapacity), "its bound")
                       .withTarget("<= bound", m.monitorRows <= m.monitorCapacity)
                       .withNote(std::to_string(m.monitorMissed) + " entries missed"));
}

// ---- command line ---------------------------------------------------------------------------

Config parseArguments(int argc, char** argv) {
    Config cfg;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own index through the reference capture, so the value is not looked
        // at again as an option. An option at the end of the line without its value throws.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--quick") {
            cfg.quick = true;
        } else if (a == "--seconds") {
            // Text that is not a number makes std::stod throw, which main reports together with
            // the usage text like any other bad argument.
            cfg.seconds = std::stod(value());
        } else if (a == "--json") {
            cfg.json = value();
        } else if (a == "--only") {
            std::istringstream list(value());
            // Splits at commas into a set, so a group named twice still runs once, and the order
            // given here does not change the order in main.
            for (std::string g; std::getline(list, g, ',');) cfg.only.insert(g);
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    // Applied after all arguments are read, so --quick works before or after --seconds. A duration
    // such as 2 is kept even in a quick run.
    if (cfg.quick && cfg.seconds == 10) cfg.seconds = 0.3;
    return cfg;
}

}  // namespace

namespace {

// A row with the load average as the group starts, so that its wall times can be judged.
void noteLoad(const char* group, std::vector<Row>& rows) {
    // Has neither baseline nor target. It is added before the group's own rows and so stands at
    // their head in the table.
    rows.push_back(Row(group, "  machine load average (1 min) at the start of the group",
                       loadAverage(), ""));
}

}  // namespace

int main(int argc, char** argv) {
    // Without this, writing to a socket or pipe whose other end has closed would kill the
    // benchmark by signal; now the write fails with an error and the code can report it.
    signal(SIGPIPE, SIG_IGN);
    Config cfg;
    try {
        cfg = parseArguments(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "kestrix-bench: %s\nusage: kestrix-bench [--quick] [--seconds S] "
                     "[--json FILE] [--only transaction,continuous,simulator,start-up,paint,processor,plant]\n",
                     e.what());
        // Exit code 2 stands for a bad command line; 1 is used for a failed measurement or a JSON
        // file that could not be written.
        return 2;
    }
    // Declared outside the try block so that the handler can still print the rows of the groups
    // that finished.
    std::vector<Row> rows;
    try {
        // Stays 0 unless the continuous group runs, which simulatorGroup takes as having no
        // baseline.
        double tcpRate = 0;
        if (cfg.wants("transaction")) {
            // Progress goes to stderr, so stdout holds nothing but the results and can be
            // redirected.
            std::fprintf(stderr, "transactions ...\n");
            noteLoad("transaction", rows);
            transactionGroup(cfg, rows);
        }
        if (cfg.wants("continuous")) {
            std::fprintf(stderr, "continuous read ...\n");
            noteLoad("continuous", rows);
            continuousGroup(cfg, rows, tcpRate);
        }
        if (cfg.wants("simulator")) {
            std::fprintf(stderr, "simulator rate ...\n");
            noteLoad("simulator", rows);
            simulatorGroup(cfg, rows, tcpRate);
        }
        if (cfg.wants("start-up")) {
            std::fprintf(stderr, "start-up ...\n");
            noteLoad("start-up", rows);
            startupGroup(cfg, rows);
        }
        if (cfg.wants("paint")) {
            std::fprintf(stderr, "answer to painted grid ...\n");
            noteLoad("paint", rows);
            paintGroup(cfg, rows);
        }
        if (cfg.wants("processor")) {
            std::fprintf(stderr, "processor time ...\n");
            noteLoad("processor", rows);
            processorGroup(cfg, rows);
        }
        if (cfg.wants("plant")) {
            std::fprintf(stderr, "plant of controllers through Ansible ...\n");
            noteLoad("plant", rows);
            // Receives only the quick flag, so --seconds has no effect on this group.
            plantGroup(cfg.quick, rows);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrix-bench: %s\n", e.what());
        // Prints what was measured before the failure. The JSON file is not written on this path,
        // so an incomplete run cannot replace the file of an earlier one.
        std::fputs(formatTable(rows).c_str(), stdout);
        return 1;
    }
    // Described once and used for both outputs, so the table and the JSON name the machine in the
    // same words.
    const std::string machine = machineDescription();
    std::printf("%s%s\n", cfg.quick ? "quick smoke run, figures not meaningful; " : "",
                machine.c_str());
    std::fputs(formatTable(rows).c_str(), stdout);
    if (!cfg.json.empty()) {
        std::ofstream out(cfg.json);
        out << toJson(rows, machine);
        if (!out) {
            std::fprintf(stderr, "kestrix-bench: cannot write %s\n", cfg.json.c_str());
            return 1;
        }
    }
    // Missed targets do not change the exit code: 0 means that all chosen groups ran, and the
    // verdicts are in the rows.
    return 0;
}
