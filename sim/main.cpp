// kestrix-sim: the controller simulator on TCP and/or a pseudo-terminal.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "link/link_settings.h"
#include "sim/simulator.h"

using namespace kestrix;
using sim::Fault;

namespace {

// A printf format: --help fills the single %s with the default module map, so a literal percent
// sign added here must be written twice.
const char* kUsage =
    R"(kestrix-sim: the field controller and its modules, for kestrix, tests and demos.

Usage: kestrix-sim [--tcp HOST:PORT] [--pty] [options]
       kestrix-sim --write-settings DIR --tcp HOST:PORT [--station N]

Transports (both may run at once; at least one is needed):
  --tcp HOST:PORT     serve the TCP form (six-byte prefix, no CRC) on HOST:PORT; HOST defaults
                      to 127.0.0.1 ("--tcp 0" or "--tcp :0" picks a free loopback port).
                      Prints "tcp HOST:PORT" with the bound port. Clients are served one after
                      another.
  --pty               serve the serial form (CRC-16) on a new pseudo-terminal; prints
                      "pty /dev/pts/N", the device to open.
  --baud N            pace serial requests and answers at N baud (ten bits per byte).
  --station N         answer only requests for station N (default: every station).

Modules:
  --map FILE          module map, one slot per line "ADDRESS TYPE [calibration]", '#' comments;
                      TYPE is controller, ai, rtd, ao, pi or all.
  --module A=TYPE[:calibration]
                      put TYPE at address A (repeatable; on top of the default map or --map).
  Default map:
%s
  Address 0 holds every module type, the controller included, so every module page and the
  system and power-meter pages work at address 0. Blocks 161 (AI) and 166 (AO) are read by two
  pages that wait for answers of different lengths; each address answers them in its mode:
    parameters   161 read (1 or 3): 210-byte AI acquisition block; 166 read: 134-byte AO block
    calibration  161 command 1: 26-byte raw values, command 3: 266-byte calibration block;
                 166 command 3: 138-byte AO calibration block (166 command 1 stays 134)
  Writes and initialise are told apart by their length byte and data, in either mode.
  A request for an address without a module, or for a block its module lacks, gets no answer.

Live values:
  --phase-loss MASK   power-meter phase-loss mask (bit 0 phase A, bit 1 B, bit 2 C).
  --ai-point lower|upper|alternate
                      where the simulated calibrator holds the AI inputs during raw reads:
                      the lower or upper calibration value of each channel, or alternating
                      with each new run of raw reads after a pause of over 2 s (default lower).
  --ai-step SECONDS   every SECONDS each AI input steps between two levels and settles as a
                      sensor's signal does (default 0: a slow drift).

Faults (repeatable):
  --fault KIND[:COUNT|@PROBABILITY]
                      KIND: crc (serial: CRC byte flipped; TCP: last byte flipped), truncate,
                      silence, late, extra, drop (TCP: connection closed; serial: no answer),
                      head (the answer names another block, as an answer to another request).
                      COUNT: the next COUNT answers (default 1); @P: each answer with
                      probability P (0 to 1).
  --late-ms N         delay of a late answer (default 6000).
  --truncate-bytes N  bytes cut off a truncated answer (default 5).
  --extra-bytes N     bytes appended by extra (default 7).

Other:
  --log               one line on stderr for every request received.
  --write-settings DIR  write DIR/VarnelCOMCFG.vnl for a TCP link to --tcp HOST:PORT and exit.
  --help              this text.

Stops on SIGINT or SIGTERM.
)";

// Refused options and failed set-up end here with status 2. [[noreturn]] lets callers use an
// optional or a parsed number right after a failed check without a return of their own.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "kestrix-sim: %s\n", message.c_str());
    std::exit(2);
}

// Accepts text only when strtol consumes all of it and the result lies in min to max, both
// included; otherwise *out keeps its old value. Base 0 follows the C prefixes: "0x1F" is 31 and
// "010" is 8, not 10.
bool parseInt(const std::string& text, long min, long max, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow through errno but never resets it, so an old error would make a good
    // number look bad.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

// Holds one of two forms: a number of answers, or a chance for each answer. A probability of 0 or
// more selects the second form, so -1 marks the first.
struct FaultOption {
    Fault fault;
    int count = 0;
    double probability = -1;
};

// A new fault needs its name here, in the usage text and in the error text of parseFault. "silent"
// is a second spelling that neither text lists.
std::optional<Fault> faultKind(const std::string& name) {
    if (name == "crc") return Fault::CorruptCrc;
    if (name == "truncate") return Fault::Truncate;
    if (name == "silence" || name == "silent") return Fault::Silence;
    if (name == "late") return Fault::Late;
    if (name == "extra") return Fault::ExtraBytes;
    if (name == "drop") return Fault::DropConnection;
    if (name == "head") return Fault::HeadMismatch;
    return std::nullopt;
}

FaultOption parseFault(const std::string& text) {
    // Without a separator this is npos, and substr(0, npos) is the whole text, so a bare "crc"
    // goes through the same lookup and means one answer.
    const auto sep = text.find_first_of(":@");
    const std::optional<Fault> kind = faultKind(text.substr(0, sep));
    if (!kind) fail("unknown fault \"" + text + "\" (crc, truncate, silence, late, extra, drop, head)");
    FaultOption f{*kind, 1, -1};
    if (sep == std::string::npos) return f;
    const std::string value = text.substr(sep + 1);
    if (text[sep] == ':') {
        long n = 0;
        if (!parseInt(value, 0, 1'000'000'000, &n)) fail("bad fault count in \"" + text + "\"");
        f.count = static_cast<int>(n);
    } else {
        char* end = nullptr;
        const double p = std::strtod(value.c_str(), &end);
        // The range test is negated so that "nan", which strtod accepts, is refused too: both
        // comparisons with NaN are false.
        if (value.empty() || *end != '\0' || !(p >= 0.0 && p <= 1.0))
            fail("bad fault probability in \"" + text + "\" (0 to 1)");
        f.count = 0;
        f.probability = p;
    }
    return f;
}

struct Endpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
};

// The last colon splits host from port. "localhost:8000" sets both, ":8000" and "8000" keep the
// default host, and "localhost:" is refused because parseInt takes no empty text.
Endpoint parseEndpoint(const std::string& text) {
    Endpoint e;
    std::string portText = text;
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        if (colon > 0) e.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    long port = 0;
    if (!parseInt(portText, 0, 65535, &port)) fail("bad TCP port in \"" + text + "\"");
    e.port = static_cast<std::uint16_t>(port);
    return e;
}

}  // namespace

// The loop only records what the options ask for, except that --help prints and returns at once.
// Then main either writes a settings file and leaves, or builds the module map, blocks the stop
// signals, configures the simulator, opens the transports and waits to be stopped.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<Endpoint> tcp;
    bool pty = false;
    long baud = 0;
    std::optional<int> station;
    std::optional<sim::ModuleMap> map;
    std::vector<sim::ModuleSlot> extraSlots;
    std::vector<FaultOption> faults;
    sim::FaultSettings faultSettings;
    std::optional<std::uint32_t> phaseLoss;
    sim::AiInputPoint aiPoint = sim::AiInputPoint::Lower;
    double aiStepSeconds = 0;
    std::optional<std::string> settingsDir;
    bool log = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the word after the option and moves i onto it, so the loop's own ++i then steps
        // past it. A branch must therefore call this once only; a still refers to the option,
        // which lets messages name it.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) fail(a + " needs a value");
            return args[++i];
        };
        auto number = [&](long min, long max) {
            const std::string& v = value();
            long n = 0;
            if (!parseInt(v, min, max, &n)) fail("bad value \"" + v + "\" for " + a);
            return n;
        };
        if (a == "--help" || a == "-h") {
            std::string slots;
            std::istringstream lines(sim::ModuleMap::defaultMap().describe());
            for (std::string line; std::getline(lines, line);) slots += "    " + line + "\n";
            // describe ends each line with a newline; the last one goes because the usage text has
            // its own after %s.
            if (!slots.empty()) slots.pop_back();
            std::printf(kUsage, slots.c_str());
            return 0;
        } else if (a == "--tcp") {
            tcp = parseEndpoint(value());
        } else if (a == "--pty") {
            pty = true;
        } else if (a == "--baud") {
            baud = number(0, 10'000'000);
        } else if (a == "--station") {
            station = static_cast<int>(number(0, 255));
        } else if (a == "--map") {
            const std::string& path = value();
            std::ifstream in(path);
            if (!in) fail("cannot open module map " + path);
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            map = sim::ModuleMap::parse(text.str(), &error);
            if (!map) fail(path + ": " + error);
        } else if (a == "--module") {
            const std::string& v = value();
            const auto eq = v.find('=');
            if (eq == std::string::npos) fail("--module wants ADDRESS=TYPE[:calibration]");
            // The value is rewritten as a map line so that ModuleMap::parse does the checking:
            // "5=ao:calibration" becomes "5 ao calibration".
            std::string line = v.substr(0, eq) + " " + v.substr(eq + 1);
            if (const auto colon = line.find(':'); colon != std::string::npos) line[colon] = ' ';
            std::string error;
            const auto one = sim::ModuleMap::parse(line, &error);
            // A value such as "=" becomes a blank line, which parses without error to an empty
            // map, so the size is checked before front() is used.
            if (!one || one->modules.size() != 1) fail("--module " + v + ": " + error);
            extraSlots.push_back(one->modules.front());
        } else if (a == "--fault") {
            faults.push_back(parseFault(value()));
        } else if (a == "--late-ms") {
            faultSettings.lateMs = static_cast<int>(number(0, 3'600'000));
        } else if (a == "--truncate-bytes") {
            faultSettings.truncateBytes = static_cast<int>(number(0, 1000));
        } else if (a == "--extra-bytes") {
            faultSettings.extraBytes = static_cast<int>(number(0, 100000));
        } else if (a == "--phase-loss") {
            phaseLoss = static_cast<std::uint32_t>(number(0, 0xFFFFFFFFL));
        } else if (a == "--ai-point") {
            const std::string& v = value();
            if (v == "lower")
                aiPoint = sim::AiInputPoint::Lower;
            else if (v == "upper")
                aiPoint = sim::AiInputPoint::Upper;
            else if (v == "alternate")
                aiPoint = sim::AiInputPoint::Alternate;
            else
                fail("--ai-point wants lower, upper or alternate");
        } else if (a == "--ai-step") {
            aiStepSeconds = static_cast<double>(number(0, 3600));
        } else if (a == "--log") {
            log = true;
        } else if (a == "--write-settings") {
            settingsDir = value();
        } else {
            fail("unknown option " + a + " (see --help)");
        }
    }

    if (settingsDir) {
        // Port 0 means "pick a free port" when serving, but nothing is bound here, so the file
        // would have no port for a client to use.
        if (!tcp || tcp->port == 0) fail("--write-settings needs --tcp HOST:PORT with a port");
        link::LinkSettings settings;
        settings.useTcp = 1;
        // Without --station the file gets station 1, while the simulator below is left with no
        // station set.
        settings.station = station.value_or(1);
        settings.setIpAddress(tcp->host);
        settings.tcpPort = tcp->port;
        std::string error;
        if (!link::saveLinkSettings(settings, *settingsDir, &error)) fail(error);
        return 0;
    }
    if (!tcp && !pty) fail("nothing to serve: give --tcp HOST:PORT and/or --pty (see --help)");

    sim::ModuleMap modules = map.value_or(sim::ModuleMap::defaultMap());
    // Applied after the whole command line is read, so --module wins over --map wherever it
    // stands; for a repeated address the last --module counts.
    for (const sim::ModuleSlot& slot : extraSlots) modules.set(slot);

    // Block the stop signals before any thread starts, so that only sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit the mask of their creator, and sigwait needs the signals blocked in its
    // caller, so this has to stay ahead of the simulator.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a connection that the client has closed then fails with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    sim::Simulator simulator(modules, station);
    // The settings are made before a transport opens, so the first request already meets the
    // chosen faults and input values.
    simulator.setFaultSettings(faultSettings);
    for (const FaultOption& f : faults) {
        if (f.probability >= 0)
            simulator.setFaultProbability(f.fault, f.probability);
        else
            simulator.injectFault(f.fault, f.count);
    }
    if (phaseLoss) simulator.setPhaseLossMask(*phaseLoss);
    simulator.setAiInputPoint(aiPoint);
    simulator.setAiStepSeconds(aiStepSeconds);
    if (log) {
        simulator.setRequestObserver([](std::span<const std::uint8_t> r, bool answered) {
            // The indexes follow the request head: 0 station, 2 address, 3 block, 4 command. Byte
            // 1, the function code, is left out.
            std::fprintf(stderr, "station %u address %u block %u command %u, %zu bytes: %s\n", r[0],
                         r[2], r[3], r[4], r.size(), answered ? "answered" : "no answer");
        });
    }

    try {
        if (tcp) {
            // The returned port is printed, not the requested one, which may be 0.
            const std::uint16_t port = simulator.listenTcp(tcp->host, tcp->port);
            std::printf("tcp %s:%u\n", tcp->host.c_str(), port);
            // stdout into a pipe is fully buffered and main goes on to sleep in sigwait; without
            // the flush a script waiting for this line would not see it.
            std::fflush(stdout);
        }
        if (pty) {
            const std::string device = simulator.openPty(static_cast<int>(baud));
            std::printf("pty %s\n", device.c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        fail(e.what());
    }

    int signalNumber = 0;
    // Because the signals are blocked, Ctrl-C returns from this call instead of killing the
    // process, and stop() gets to run.
    sigwait(&stopSignals, &signalNumber);
    simulator.stop();
    return 0;
}
