/*
 * Runs a simulated controller behind TCP listeners and pseudo-terminals, with faults added to its
 * answers on demand. Each transport has a thread that waits for bytes, lets a framer cut them into
 * requests in serial form, and passes each to respond, which records it, has Answer build the
 * reply from the model, applies the faults and writes the result. One mutex covers the model, the
 * request list and the fault state, which callers and transport threads share. A pipe ends the
 * threads: stop writes one byte, every wait polls for it, and the byte is drained only after all
 * threads are joined.
 */
#include "sim/simulator.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "link/crc16.h"
#include "link/frame.h"
#include "sim/controller_model.h"
#include "sim/request_framing.h"

namespace kestrix::sim {
namespace {

// Once the list is this long, Record drops the oldest request for each new one, so a long run does
// not grow without bound.
constexpr std::size_t kMaxKeptRequests = 10000;
// A serial frame that stops arriving for this long is dropped, as a bus does after a gap.
constexpr int kSerialGapMs = 500;
constexpr std::uint8_t kExtraByte = 0xA5;

// Reads errno when called, so build the text before a close or other call that may change errno;
// the error paths below do so.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The answer as the controller would give it to a request for another block: block code
// changed, CRC made sound again, so that only the head tells it apart.
void nameAnotherBlock(std::vector<std::uint8_t>& answer) {
    // Too short to hold a head and a CRC: left as it is, since the index and the resize below need
    // both.
    if (answer.size() < static_cast<std::size_t>(link::kHeadLength + link::kCrcLength)) return;
    std::uint8_t& block = answer[3];
    // Blocks 1 and 169 change places; other codes have their lowest bit flipped, so 161 becomes
    // 160 and 166 becomes 167. The result always differs from the code asked for.
    block = block == 1 ? 169 : block == 169 ? 1 : static_cast<std::uint8_t>(block ^ 0x01);
    // The old CRC covers the old block code, so it is cut off before a new one is computed over
    // the changed head.
    answer.resize(answer.size() - link::kCrcLength);
    link::appendCrc(answer);
}

// What is pending for one kind of fault: `count` answers that are hit for certain, and the chance
// for each answer once that count is used up.
struct FaultState {
    int count = 0;
    double probability = 0.0;
};

// The faults chosen for one answer, indexed by the value of Fault, with the settings copied under
// the same lock so that respond can use them without holding it.
struct FaultDecision {
    std::array<bool, kFaultKinds> hit{};
    FaultSettings settings;
    bool has(Fault f) const { return hit[static_cast<std::size_t>(f)]; }
};

// Close makes serveTcpClient end the connection. Sent also covers a request that got no answer;
// runPty ignores the value.
enum class Delivery { Sent, Close };

// Time that `bytes` take on a serial line at `baud`, ten bits per byte.
std::chrono::microseconds wireTime(std::size_t bytes, int baud) {
    // `baud` must be above 0, which callers check first. For example, 210 bytes at 9600 baud take
    // 210 * 10,000,000 / 9600 = 218,750 microseconds.
    return std::chrono::microseconds(
        static_cast<long long>(bytes * 10'000'000ull / static_cast<unsigned>(baud)));
}

}  // namespace

// State shared by the public methods and the transport threads. The threads hold a plain pointer
// to it, so it must outlive them.
struct Simulator::Impl {
    // Declared ahead of `model`, which is built from this member; the constructor's parameter has
    // been moved from by then. Being const, it is read without a lock.
    const ModuleMap map;
    const std::optional<int> station;

    mutable std::mutex mu;  // guards everything below up to the threads
    ControllerModel model;
    std::vector<std::vector<std::uint8_t>> received;
    std::array<FaultState, kFaultKinds> faults{};
    // The copy the transport threads work from; decideFaults reads it under `mu`, never `settings`
    // itself.
    FaultSettings published;
    // The fixed seed gives the same sequence of rolls in every run, so a test with probabilities
    // can be repeated.
    std::mt19937 faultRandom{7};

    RequestObserver observer;  // set before the transports start

    FaultSettings settings;  // handed out by faultSettings(); copied into `published`

    // The stop pipe. Nobody reads the byte while threads run, so it stays readable and wakes every
    // one of them, however many there are.
    int wakeRead = -1, wakeWrite = -1;
    std::mutex threadsMu;
    std::vector<std::thread> threads;

    Impl(ModuleMap m, std::optional<int> s) : map(std::move(m)), station(s), model(map) {
        int fds[2];
        // Non-blocking, so that the draining loop in stop ends when the pipe is empty instead of
        // hanging.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(errnoText("pipe"));
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
    // Runs after ~Simulator has called stop, so no thread is still polling these descriptors.
    ~Impl() {
        close(wakeRead);
        close(wakeWrite);
    }

    // The framers ask for the mode before it is known whether a module exists, so an unknown
    // address gets Parameters here; Answer then stays silent for it.
    AnswerMode ModeOf(int address) const {
        const ModuleSlot* slot = map.find(address);
        return slot ? slot->mode : AnswerMode::Parameters;
    }

    // Waits `ms` unless Stop wakes it; true when stopping.
    bool waitOrStop(int ms) const {
        pollfd p{wakeRead, POLLIN, 0};
        // A timeout gives 0 and an error gives -1; both count as not stopping. A negative `ms`
        // would wait without limit, so callers clamp theirs to 0.
        return poll(&p, 1, ms) > 0;
    }

    // Waits until `due`, to the microsecond, unless Stop wakes it; true when stopping.
    bool waitUntilOrStop(std::chrono::steady_clock::time_point due) const {
        // The time left is worked out anew on each pass, so a signal or an early wake-up does not
        // shift the due time.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  due - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            // Splits nanoseconds for ppoll: 1,500,000,000 left gives 1 second and 500,000,000
            // nanoseconds. Milliseconds would be too coarse, as one byte at 19200 baud takes about
            // half of one.
            const timespec ts{static_cast<time_t>(left / 1'000'000'000),
                              static_cast<long>(left % 1'000'000'000)};
            pollfd p{wakeRead, POLLIN, 0};
            const int r = ppoll(&p, 1, &ts, nullptr);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    }

    // Checks the request from the outside in and gives nullopt, meaning silence, at the first test
    // that fails. The length test comes first because the later ones index into the head.
    std::optional<std::vector<std::uint8_t>> Answer(std::span<const std::uint8_t> request) {
        if (request.size() < static_cast<std::size_t>(link::kHeadLength + link::kCrcLength))
            return std::nullopt;
        // A CRC run over a message together with its own appended CRC leaves 0 when both are
        // intact.
        if (link::crc16(request) != 0) return std::nullopt;
        if (request[1] != link::kFunctionCode) return std::nullopt;
        // The station is one byte on the wire, so only the low byte of the configured number is
        // compared.
        if (station && request[0] != (*station & 0xFF)) return std::nullopt;
        const int address = request[2];
        const ModuleSlot* slot = map.find(address);
        if (!slot) return std::nullopt;
        // The mode decides which row applies where two pages read the same block with different
        // lengths. The request must then have exactly the length of that row, which makes the
        // subspan below fit.
        const link::RequestRow* tableRow =
            resolveRequest(request[3], request[4], request[7], slot->mode);
        if (!tableRow || static_cast<int>(request.size()) != tableRow->requestLength()) return std::nullopt;
        const auto data =
            request.subspan(link::kHeadLength, static_cast<std::size_t>(tableRow->dataLength));
        std::optional<std::vector<std::uint8_t>> answerData;
        {
            // Held just for the model call; the answer is put together from local data afterwards.
            std::lock_guard lock(mu);
            answerData = model.handle(address, *tableRow, request[4], data, Clock::now());
        }
        if (!answerData) return std::nullopt;
        std::vector<std::uint8_t> answer(link::kHeadLength + answerData->size());
        // The answer repeats the request's head; only byte 7, set next to the answer's data size,
        // differs.
        std::copy_n(request.begin(), link::kHeadLength, answer.begin());
        // Only the low byte fits: 210 data bytes give 210, but 256 give 0.
        answer[7] = static_cast<std::uint8_t>(answerData->size() & 0xFFu);
        std::copy(answerData->begin(), answerData->end(), answer.begin() + link::kHeadLength);
        link::appendCrc(answer);
        return answer;
    }

    // Call once per answer that will be given, as it uses up counts. Each kind is decided on its
    // own, so several may hit together.
    FaultDecision decideFaults() {
        std::lock_guard lock(mu);
        FaultDecision d;
        d.settings = published;
        std::uniform_real_distribution<double> roll(0.0, 1.0);
        for (std::size_t i = 0; i < faults.size(); ++i) {
            // Counted hits come before chance and take no roll. With a count of 2 and a
            // probability of 0.1, the next two answers are hit and the third is the first to be
            // rolled for.
            if (faults[i].count > 0) {
                --faults[i].count;
                d.hit[i] = true;
            } else if (faults[i].probability > 0.0 && roll(faultRandom) < faults[i].probability) {
                d.hit[i] = true;
            }
        }
        return d;
    }

    // Called before the request is checked, so the list also holds requests that get no answer.
    void Record(const std::vector<std::uint8_t>& request) {
        std::lock_guard lock(mu);
        if (received.size() >= kMaxKeptRequests) received.erase(received.begin());
        received.push_back(request);
    }

    // Writes all of `bytes` to a non-blocking fd, paced at `baud` when given.
    bool writeAll(int fd, std::span<const std::uint8_t> bytes, bool socket, int baud) const {
        // A paced chunk is a hundredth of a second of line time: 19200 baud gives 19 bytes, and
        // rates under 1000 baud are raised to 1. Without pacing everything goes out as one chunk.
        const std::size_t chunk =
            baud > 0 ? std::max<std::size_t>(1, baud / 10 / 100) : bytes.size();
        const auto start = std::chrono::steady_clock::now();
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const std::size_t n = std::min(chunk, bytes.size() - sent);
            if (baud > 0) {
                // Each byte is on the wire for ten bit times; the chunk is written when its
                // last byte would have arrived.
                if (waitUntilOrStop(start + wireTime(sent + n, baud))) return false;
            }
            std::size_t done = 0;
            while (done < n) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                // SIGPIPE that would end the process. A pseudo-terminal is no socket and needs
                // write.
                const ssize_t w = socket
                                      ? send(fd, bytes.data() + sent + done, n - done, MSG_NOSIGNAL)
                                      : write(fd, bytes.data() + sent + done, n - done);
                if (w > 0) {
                    // The kernel may take fewer bytes than offered; the loop goes on behind those
                    // it took.
                    done += static_cast<std::size_t>(w);
                    continue;
                }
                if (w < 0 && errno == EINTR) continue;
                if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    std::array<pollfd, 2> p{pollfd{fd, POLLOUT, 0}, pollfd{wakeRead, POLLIN, 0}};
                    // Gives up when the reader makes no room for a second, or on stop, so a
                    // stalled client cannot hold the thread for good.
                    if (poll(p.data(), p.size(), 1000) <= 0 || p[1].revents) return false;
                    continue;
                }
                return false;
            }
            sent += n;
        }
        return true;
    }

    // Answers one framed request (serial form) on `fd`; Close when the connection must end.
    Delivery respond(const std::vector<std::uint8_t>& request, int fd, bool tcp, int baud) {
        Record(request);
        std::optional<std::vector<std::uint8_t>> answer = Answer(request);
        // Told about silent requests too, and before faults are chosen: `answered` is true even
        // when a fault then suppresses the answer.
        if (observer) observer(request, answer.has_value());
        // Silence ends here, ahead of decideFaults, so an unanswered request uses up no fault
        // count.
        if (!answer) return Delivery::Sent;
        const FaultDecision d = decideFaults();
        if (d.has(Fault::DropConnection) && tcp) return Delivery::Close;
        if (d.has(Fault::Silence) || d.has(Fault::DropConnection)) return Delivery::Sent;

        // Must happen in serial form, where the CRC can be made anew, and so before the change to
        // the network form.
        if (d.has(Fault::HeadMismatch)) nameAnotherBlock(*answer);
        std::vector<std::uint8_t> wire;
        if (tcp) {
            wire = link::toNetworkForm(*answer);
        } else {
            wire = std::move(*answer);
        }
        // Applied before the cut and the extra bytes, so with Truncate also set the flipped byte
        // may be among those removed.
        if (d.has(Fault::CorruptCrc) && !wire.empty()) wire.back() ^= 0xFF;
        if (d.has(Fault::Truncate)) {
            // Limits the cut to what is there, with a negative setting counting as 0. At the
            // default of 5, 210 bytes become 205 and 3 become none.
            const std::size_t cut = std::min(
                wire.size(), static_cast<std::size_t>(std::max(0, d.settings.truncateBytes)));
            wire.resize(wire.size() - cut);
        }
        if (d.has(Fault::ExtraBytes))
            wire.insert(wire.end(), static_cast<std::size_t>(std::max(0, d.settings.extraBytes)),
                        kExtraByte);
        // The wait holds up this transport's thread, so requests that arrive meanwhile are dealt
        // with after it.
        if (d.has(Fault::Late) && waitOrStop(std::max(0, d.settings.lateMs)))
            return Delivery::Close;
        // A failed write may leave half an answer on the stream, so TCP ends the connection; the
        // serial side has none to end.
        if (!writeAll(fd, wire, tcp, tcp ? 0 : baud)) return tcp ? Delivery::Close : Delivery::Sent;
        return Delivery::Sent;
    }

    void serveTcpClient(int client) {
        // One framer per connection, so an unfinished request from one client cannot run into the
        // next client's bytes.
        TcpFramer framer([this](int a) { return ModeOf(a); });
        std::array<std::uint8_t, 4096> buf;
        for (;;) {
            std::array<pollfd, 2> p{pollfd{client, POLLIN, 0}, pollfd{wakeRead, POLLIN, 0}};
            const int r = poll(p.data(), p.size(), -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || p[1].revents) return;
            const ssize_t n = recv(client, buf.data(), buf.size(), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return;  // the client went away
            framer.feed(std::span(buf.data(), static_cast<std::size_t>(n)));
            // One read may bring several requests or only part of one; the framer keeps the rest
            // for the next feed.
            while (auto request = framer.next()) {
                if (respond(*request, client, true, 0) == Delivery::Close) return;
            }
        }
    }

    // Serves one client at a time; others wait in the listen queue until it leaves. The thread
    // owns the listener and closes it at the end.
    void runTcp(int listener) {
        for (;;) {
            std::array<pollfd, 2> p{pollfd{listener, POLLIN, 0}, pollfd{wakeRead, POLLIN, 0}};
            const int r = poll(p.data(), p.size(), -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || p[1].revents) break;
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // The client may have gone between poll and accept, so this is no reason to stop
            // listening.
            if (client < 0) continue;
            const int one = 1;
            // Sends small answers at once instead of letting the kernel hold them back to join
            // them with later data.
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            serveTcpClient(client);
            close(client);
        }
        close(listener);
    }

    // Owns both descriptors and closes them on the way out. With `baud` at 0 nothing is paced.
    void runPty(int master, int slave, int baud) {
        SerialFramer framer([this](int a) { return ModeOf(a); });
        std::array<std::uint8_t, 4096> buf;
        auto lastByte = std::chrono::steady_clock::now();
        auto requestStart = lastByte;
        for (;;) {
            int timeout = -1;
            if (framer.hasPartial()) {
                const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - lastByte);
                // Waits just for the rest of the gap: 120 ms after the last byte, 380 ms remain.
                // At 0 the partial request is dropped, and the wait has no limit again.
                timeout = std::max(0, kSerialGapMs - static_cast<int>(idle.count()));
                if (timeout == 0) {
                    framer.discardPartial();
                    continue;
                }
            }
            std::array<pollfd, 2> p{pollfd{master, POLLIN, 0}, pollfd{wakeRead, POLLIN, 0}};
            const int r = poll(p.data(), p.size(), timeout);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || p[1].revents) break;
            if (r == 0) continue;
            if (p[0].revents & POLLIN) {
                const ssize_t n = read(master, buf.data(), buf.size());
                if (n > 0) {
                    lastByte = std::chrono::steady_clock::now();
                    // On a line the request takes its wire time from its first byte on; the
                    // pseudo-terminal hands it over at once, so the answer waits for it.
                    if (!framer.hasPartial()) requestStart = lastByte;
                    framer.feed(std::span(buf.data(), static_cast<std::size_t>(n)));
                    while (auto request = framer.next()) {
                        // A stop breaks only the inner loop; the wake byte is still in the pipe,
                        // so the next poll ends the outer one.
                        if (baud > 0 &&
                            waitUntilOrStop(requestStart + wireTime(request->size(), baud)))
                            break;
                        respond(*request, master, false, baud);
                        // A further request from the same read counts its wire time from here, as
                        // the line was busy until now.
                        requestStart = std::chrono::steady_clock::now();
                    }
                    continue;
                }
            }
            // No client holds the slave (we keep our own open, so this is rare): do not spin.
            if (p[0].revents & (POLLHUP | POLLERR) && waitOrStop(50)) break;
        }
        close(slave);
        close(master);
    }

    void start(std::thread t) {
        std::lock_guard lock(threadsMu);
        threads.push_back(std::move(t));
    }
};

Simulator::Simulator(ModuleMap map, std::optional<int> station)
    : impl_(std::make_unique<Impl>(std::move(map), station)) {}

// Threads must be joined before `impl_` goes, because they use it through a plain pointer.
Simulator::~Simulator() { stop(); }

// Changes the model as a request over a transport would, but is not recorded, reported to the
// observer or hit by faults.
std::optional<std::vector<std::uint8_t>> Simulator::Answer(std::span<const std::uint8_t> request) {
    return impl_->Answer(request);
}

std::uint16_t Simulator::listenTcp(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int e =
            getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
        e != 0) {
        throw std::runtime_error("cannot resolve " + host + ": " + gai_strerror(e));
    }
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        freeaddrinfo(found);
        throw std::runtime_error(errnoText("socket"));
    }
    const int one = 1;
    // Lets a restarted simulator take the same port while old connections on it are still winding
    // down.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const int bound = bind(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (bound != 0 || listen(fd, 16) != 0) {
        // The text is made before close, which could overwrite errno.
        const std::string why = errnoText(("cannot listen on " + host + ":" + service).c_str());
        close(fd);
        throw std::runtime_error(why);
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Asks for the port really bound, since with port 0 the system has picked one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    // The socket is already listening, so a client may connect as soon as this returns. From here
    // on the thread owns `fd`.
    impl_->start(std::thread([impl = impl_.get(), fd] { impl->runTcp(fd); }));
    return ntohs(local.sin_port);
}

std::string Simulator::openPty(int baud) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0) throw std::runtime_error(errnoText("posix_openpt"));
    char name[128] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        const std::string why = errnoText("pseudo-terminal");
        close(master);
        throw std::runtime_error(why);
    }
    // Our own slave descriptor keeps the master usable while clients close and reopen it, and
    // raw mode keeps the line discipline from echoing or translating bytes.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        const std::string why = errnoText(name);
        close(master);
        throw std::runtime_error(why);
    }
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    impl_->start(std::thread(
        [impl = impl_.get(), master, slave, baud] { impl->runPty(master, slave, baud); }));
    return name;
}

void Simulator::stop() {
    std::vector<std::thread> running;
    {
        // The list is taken under the lock but joined outside it. A second call finds it empty and
        // returns.
        std::lock_guard lock(impl_->threadsMu);
        running.swap(impl_->threads);
    }
    if (running.empty()) return;
    const std::uint8_t wake = 1;
    while (write(impl_->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
    }
    for (std::thread& t : running) t.join();
    std::uint8_t drain[64];
    // Empties the pipe after the joins, so that transports started later do not stop at once; any
    // earlier, and a thread might miss the byte.
    while (read(impl_->wakeRead, drain, sizeof drain) > 0) {
    }
}

void Simulator::injectFault(Fault fault, int count) {
    std::lock_guard lock(impl_->mu);
    // Counts add up: 2 and then 3 more make 5. A negative count adds nothing.
    impl_->faults[static_cast<std::size_t>(fault)].count += std::max(0, count);
    impl_->published = impl_->settings;
}

void Simulator::setFaultProbability(Fault fault, double probability) {
    std::lock_guard lock(impl_->mu);
    // Replaces the earlier value; 0 turns the chance off and leaves pending counts alone.
    impl_->faults[static_cast<std::size_t>(fault)].probability = probability;
    impl_->published = impl_->settings;
}

void Simulator::clearFaults() {
    std::lock_guard lock(impl_->mu);
    // Resets counts and probabilities; the fault settings and the random sequence carry on as they
    // are.
    impl_->faults = {};
}

FaultSettings& Simulator::faultSettings() { return impl_->settings; }

void Simulator::setFaultSettings(const FaultSettings& settings) {
    std::lock_guard lock(impl_->mu);
    impl_->settings = settings;
    impl_->published = settings;
}

std::vector<std::vector<std::uint8_t>> Simulator::takeReceivedRequests() {
    std::lock_guard lock(impl_->mu);
    std::vector<std::vector<std::uint8_t>> out;
    // Swapping empties the list in the same step, so no request is lost or returned twice.
    out.swap(impl_->received);
    return out;
}

std::vector<std::uint8_t> Simulator::block(int address, std::uint8_t blockCode, bool flash) const {
    // The mutex Answer holds for the model, so a block is never read halfway through a request's
    // change.
    std::lock_guard lock(impl_->mu);
    return impl_->model.block(address, blockCode, flash);
}

void Simulator::setBlock(int address, std::uint8_t blockCode, std::span<const std::uint8_t> bytes,
                         bool flash) {
    std::lock_guard lock(impl_->mu);
    if (!impl_->model.setBlock(address, blockCode, bytes, flash)) {
        throw std::out_of_range("no block " + std::to_string(blockCode) + " at address " +
                                std::to_string(address));
    }
}

void Simulator::setPhaseLossMask(std::uint32_t mask) {
    std::lock_guard lock(impl_->mu);
    impl_->model.setPhaseLossMask(mask);
}

std::vector<std::uint8_t> Simulator::calibrationBlock(int address, std::uint8_t blockCode) const {
    std::lock_guard lock(impl_->mu);
    return impl_->model.calibrationBlock(address, blockCode);
}

std::vector<std::uint16_t> Simulator::aoRawOutputs(int address) const {
    std::lock_guard lock(impl_->mu);
    return impl_->model.aoRawOutputs(address);
}

void Simulator::setAiInputPoint(AiInputPoint point) {
    std::lock_guard lock(impl_->mu);
    impl_->model.setAiInputPoint(point);
}

void Simulator::setAiStepSeconds(double seconds) {
    std::lock_guard lock(impl_->mu);
    impl_->model.setAiStepSeconds(seconds);
}

void Simulator::setRequestObserver(RequestObserver observer) {
    std::lock_guard lock(impl_->threadsMu);
    impl_->observer = std::move(observer);
}

const ModuleMap& Simulator::moduleMap() const { return impl_->map; }
std::optional<int> Simulator::station() const { return impl_->station; }

}  // namespace kestrix::sim
