// kestrix-cli --log as a child process against the simulator: the recording holds byte for byte
// what a relay of the test's own saw on the wire, and a kill leaves every complete line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "link/frame.h"
#include "sim/simulator.h"
#include "tests/support/line_player.h"
#include "tests/support/wire_tap.h"

using kestrix::sim::Fault;
using kestrix::sim::Simulator;
using kestrix::testing::WireTap;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrix-rec-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()
                                                ->current_test_info()
                                                ->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts kestrix-cli in the test's folder, its output thrown away (standard error into
    // `errPipe` when one is given).
    pid_t start(std::vector<std::string> args, int errPipe = -1) const {
        args.insert(args.begin(), KESTRIX_CLI_PATH);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string dir = dir_.string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (::chdir(dir.c_str()) != 0) _exit(126);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(errPipe >= 0 ? errPipe : null, 2);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    // Waits (bounded: a child still running then is killed) and gives its exit status.
    static int finish(pid_t pid, int limitSeconds = 60) {
        int status = 0;
        for (int k = 0; k < limitSeconds * 100; ++k) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -2;
    }

    std::string readLog() const {
        std::ifstream in(dir_ / "traffic.log", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
};

struct Line {
    char direction;
    std::string page, outcome;
    Bytes bytes;
};

// One line of the recording; nothing when it is not one.
std::optional<Line> parse(const std::string& text) {
    static const std::regex form(
        R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)\t([><!])\t([a-z?-]+)\t([^\t]+)\t((?:[0-9A-F]{2}(?: [0-9A-F]{2})*)?))");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return std::nullopt;
    Line line{m[2].str()[0], m[3].str(), m[4].str(), {}};
    std::istringstream hex(m[5].str());
    for (std::string b; hex >> b;) line.bytes.push_back(static_cast<std::uint8_t>(std::stoi(b, nullptr, 16)));
    return line;
}

std::vector<std::string> splitLines(const std::string& text, std::string* partial) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(text.substr(from, nl - from));
    *partial = text.substr(from);
    return lines;
}

enum class Transport { Serial, Tcp };

class RecordingOnTheWire : public RecordingTest,
                           public ::testing::WithParamInterface<Transport> {};

// Faults that leave corrupt, short, long and stale answers: the ">" lines are what went out, the
// "<" and "!" lines what came back, byte for byte and in order.
TEST_P(RecordingOnTheWire, TheLogHoldsWhatTheWireCarried) {
    Simulator sim;
    const bool tcp = GetParam() == Transport::Tcp;
    auto tap = tcp ? WireTap::tcp(sim.listenTcp()) : WireTap::serial(sim.openPty());
    // All three hit the first answer: cut short, then longer than awaited by two bytes, which
    // the second run finds as stale input.
    for (Fault f : {Fault::CorruptCrc, Fault::Truncate, Fault::ExtraBytes}) sim.injectFault(f);
    std::vector<std::string> args{"--timeout", "300", "--interval", "0", "--address", "4",
                                  "--log", "traffic.log", "read", "ao", "--count", "6"};
    if (tcp) {
        args.insert(args.begin(), {"--tcp", "127.0.0.1:" + std::to_string(tap->port())});
    } else {
        args.insert(args.begin(), {"--serial", tap->slave(), "--baud", "9600"});
    }
    EXPECT_EQ(finish(start(args)), tcp ? 0 : 1);
    tap->waitQuiet(200);

    std::string partial;
    Bytes sent, heard;
    std::vector<std::string> outcomes;
    for (const std::string& text : splitLines(readLog(), &partial)) {
        const auto line = parse(text);
        ASSERT_TRUE(line) << text;
        EXPECT_EQ(line->page, "ao");
        auto& into = line->direction == '>' ? sent : heard;
        into.insert(into.end(), line->bytes.begin(), line->bytes.end());
        if (line->direction == '<') outcomes.push_back(line->outcome);
    }
    EXPECT_EQ(partial, "");
    EXPECT_EQ(sent, tap->toController());
    EXPECT_EQ(heard, tap->fromController());
    // TCP carries no CRC.
    std::vector<std::string> expected(6, "通讯正常");
    if (!tcp) expected[0] = "CRC 校验错误";
    EXPECT_EQ(outcomes, expected);
}

INSTANTIATE_TEST_SUITE_P(Transports, RecordingOnTheWire,
                         ::testing::Values(Transport::Serial, Transport::Tcp),
                         [](const auto& info) {
                             return info.param == Transport::Serial ? "Pty" : "Tcp";
                         });

// Killed in the middle of a continuous read, the recording keeps every line it had begun
// except, at most, the one being written.
TEST_F(RecordingTest, AKillLeavesEveryCompleteLine) {
    Simulator sim;
    const std::uint16_t port = sim.listenTcp();
    const pid_t pid = start({"--tcp", "127.0.0.1:" + std::to_string(port), "--interval", "0",
                             "--address", "6", "--log", "traffic.log", "read", "pi", "--count",
                             "100000000"});
    for (int k = 0; k < 2000 && readLog().size() < 200'000; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(finish(pid), -1);

    std::string partial;
    const auto lines = splitLines(readLog(), &partial);
    ASSERT_GE(lines.size(), 200u);
    const Bytes request = kestrix::link::toNetworkForm(
        kestrix::link::buildRequest(*kestrix::link::findRequest(kestrix::link::PageCode::Pi,
                                                                kestrix::link::RequestKind::Read),
                                    1, 6)
            .bytes);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const auto line = parse(lines[k]);
        ASSERT_TRUE(line) << k << ": " << lines[k];
        // Requests and answers alternate, each answer whole.
        EXPECT_EQ(line->direction, k % 2 ? '<' : '>') << k;
        if (line->direction == '>') EXPECT_EQ(line->bytes, request) << k;
        if (line->direction == '<') EXPECT_EQ(line->bytes.size(), 98u + 4u) << k;
    }
    // What the kill cut short is the beginning of one more line, nothing else.
    EXPECT_EQ(partial.find('\n'), std::string::npos);
}

}  // namespace

namespace {

// kestrix-cli listen on a pseudo-terminal into which the test plays another master's exchange:
// the log holds each request and its answer, and the listener wrote nothing to the line.
TEST_F(RecordingTest, ListenRecordsAnotherMastersExchange) {
    using namespace kestrix::link;
    Simulator sim;
    const Bytes piRead = buildRequest(*findRequest(PageCode::Pi, RequestKind::Read), 1, 6).bytes;
    const Bytes aoRead = buildRequest(*findRequest(PageCode::Ao, RequestKind::Read), 1, 4).bytes;
    const Bytes piAnswer = *sim.Answer(piRead), aoAnswer = *sim.Answer(aoRead);
    Bytes aoCorrupt = aoAnswer;
    aoCorrupt.back() ^= 0xFF;

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    ASSERT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                ::ptsname_r(master, name, sizeof name) == 0);
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = start({"listen", "--serial", name, "--baud", "9600", "--log",
                             "traffic.log", "--count", "3"},
                            err[1]);
    ::close(err[1]);
    // The client says when it listens; what came before its port was open would be purged.
    std::string said;
    char c;
    while (said.find("sending nothing") == std::string::npos && ::read(err[0], &c, 1) == 1)
        said += c;
    ::close(err[0]);
    ASSERT_NE(said.find("listening on"), std::string::npos) << said;
    using kestrix::testing::Played;
    kestrix::testing::play(master,
                           {Played{piRead, 5000}, Played{piAnswer, 20000},
                            Played{aoRead, 5000}, Played{aoCorrupt, 20000},
                            Played{piRead, 5000}, Played{piAnswer, 20000}},
                           9600, 10);
    EXPECT_EQ(finish(pid), 0);

    std::string partial;
    const auto lines = splitLines(readLog(), &partial);
    struct Expected {
        char direction;
        const char* page;
        const char* outcome;
        Bytes bytes;
    };
    const Expected expected[] = {
        {'>', "pi", "-", piRead},           {'<', "pi", "通讯正常", piAnswer},
        {'>', "ao", "-", aoRead},           {'<', "ao", "CRC 校验错误", aoCorrupt},
        {'>', "pi", "-", piRead},           {'<', "pi", "通讯正常", piAnswer},
    };
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const auto line = parse(lines[k]);
        ASSERT_TRUE(line) << lines[k];
        EXPECT_EQ(line->direction, expected[k].direction) << k;
        EXPECT_EQ(line->page, expected[k].page) << k;
        EXPECT_EQ(line->outcome, expected[k].outcome) << k;
        EXPECT_EQ(line->bytes, expected[k].bytes) << k;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::uint8_t sent[8];
    EXPECT_LE(::read(master, sent, sizeof sent), 0) << "the listener wrote to the line";
    ::close(master);
}

}  // namespace
