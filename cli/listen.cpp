/*
 * Runs a passive listening session on the serial link, from opening the port to closing it again.
 * A BusListener fills a TrafficRing, and the loop here empties that ring every 20 ms, printing
 * each event as a line and, with --log, recording it too. The session ends when a signal sets
 * stopRequested or when enough exchanges have finished. Stopping the listener comes before the
 * last drain, and the port is closed after both.
 */
#include "cli/listen.h"

#include <csignal>
#include <thread>

#include "link/bus_listener.h"
#include "link/serial_port.h"
#include "link/traffic_log.h"

namespace kestrix::cli {

namespace {

// A volatile sig_atomic_t is what a signal handler may portably write; the handler does nothing
// else, and the loop polls the flag.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

constexpr auto kDrainPeriod = std::chrono::milliseconds(20);

}  // namespace

int runListen(const link::LinkSettings& settings, const link::ComPortMap& ports,
              const LinkOptions& options, int count, std::ostream& out, std::ostream& err) {
    const std::string device = ports.devicePath(settings.comPort);
    const link::SerialParameters line = link::serialParametersOf(settings, settings.baudRate);
    const int fd = link::openSerialPort(device, line);
    if (fd < 0) {
        err << "kestrix-cli: 打开端口失败! (serial " << device << ")\n";
        return 1;
    }
    link::TrafficRecorder recorder;
    if (options.logFile) {
        link::TrafficLogLimits limits;
        if (options.logSizeMb)
            limits.maxFileBytes = static_cast<std::uint64_t>(*options.logSizeMb) * 1024 * 1024;
        if (options.logFiles) limits.files = *options.logFiles;
        std::string error;
        if (!recorder.open(*options.logFile, limits, &error)) {
            // The port is already open by now, so this early exit has to release it.
            int closing = fd;
            link::closeSerialPort(closing);
            err << "kestrix-cli: --log: " << error << '\n';
            return 2;
        }
    }
    // The flag outlives a call, so a value left from an earlier run would end this one at once. It
    // is cleared before the handlers are installed, so no new signal is lost.
    stopRequested = 0;
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {}, oldTerm {};
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);

    link::TrafficRing ring;
    link::BusListener listener;
    listener.start(fd, line.baudRate, link::bitsPerCharacter(line), ring, settings.timeoutMs);
    err << "kestrix-cli: listening on " << device << " at " << line.baudRate
        << " baud, sending nothing\n";
    err.flush();
    link::TrafficLineMaker lines;
    std::uint64_t cursor = 0;
    int exchanges = 0;
    bool logFailed = false;
    std::vector<link::TrafficEvent> events;
    auto drain = [&] {
        events.clear();
        if (const std::uint64_t missed = ring.readFrom(cursor, events, ring.capacity()))
            err << "kestrix-cli: " << missed << " traffic entries were lost\n";
        for (const link::TrafficEvent& e : events) {
            // One batch may hold more than was asked for: with count 2 and three finished
            // exchanges waiting, the third is neither printed nor logged.
            if (count > 0 && exchanges >= count) break;
            if (auto text = lines.take(e)) out << *text << '\n';
            // After the first failed write the log is left alone and the error is not repeated,
            // while printing to out goes on.
            if (recorder.isOpen() && !logFailed && !recorder.take(e)) {
                err << "kestrix-cli: --log: " << recorder.log().lastError() << '\n';
                logFailed = true;
            }
            if (e.kind == link::TrafficKind::Finished) ++exchanges;
        }
        out.flush();
    };
    while (!stopRequested && (count <= 0 || exchanges < count)) {
        std::this_thread::sleep_for(kDrainPeriod);
        drain();
    }
    // Stopped first, so that the drain after it also picks up what was heard since the last pass.
    listener.stop();
    drain();
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    int closing = fd;
    link::closeSerialPort(closing);
    return 0;
}

}  // namespace kestrix::cli
