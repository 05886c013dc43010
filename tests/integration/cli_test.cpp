// kestrix-cli as a script runs it: the built binary as a child process, in a fresh folder, against
// an in-process simulator on TCP loopback (and once over its pseudo-terminal).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "blocks/block_layout.h"
#include "blocks/calibration.h"
#include "blocks/csv_log.h"
#include "blocks/parameter_file.h"
#include "cli/json.h"
#include "cli/page_json.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "link/link_settings.h"
#include "sim/simulator.h"
#include "tests/support/python_csv.h"

using namespace kestrix;
using cli::Json;
using link::PageCode;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

namespace {

constexpr int kChildLimitSeconds = 60;  // a child still running then is killed: the test fails

struct Result {
    // Stays -1 when the child was killed, ended by a signal or could not be set up, so it never
    // equals an exit status that a test expects.
    int exit = -1;
    std::string out;
    std::string err;
    long maxRssKb = 0;  // the child's peak resident memory
};

// Runs kestrix-cli with `args` in `cwd`, feeding `input` on standard input; with
// `stdoutOnTerminal` its standard output is a pseudo-terminal, as in an engineer's shell.
Result runCli(const std::vector<std::string>& args, const std::filesystem::path& cwd,
              const std::string& input = {}, bool stdoutOnTerminal = false) {
    // The strings in this vector own the text that argv points into, so it must not change once
    // argv is filled. Both are built before the fork, because the child may not allocate memory.
    std::vector<std::string> all{KESTRIX_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string dir = cwd.string();

    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the new program. If the child inherited
    // the write end of its own standard input, it would never see the end of that input.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return {};
    if (stdoutOnTerminal) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
        const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0) return {};
        close(out[0]);
        close(out[1]);
        // The pseudo-terminal takes the place of the output pipe: the master is the end to read
        // and the terminal the end to write, so everything below works the same for both. Standard
        // error stays a pipe.
        out[0] = master;
        out[1] = terminal;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        if (chdir(dir.c_str()) != 0) _exit(126);
        // A descriptor made by dup2 does not carry close-on-exec, so exactly these three copies
        // survive execv.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(argv[0], argv.data());
        // Reached only when execv fails, for example because the binary is not there. _exit skips
        // the parent's buffered output and exit handlers, which the child shares a copy of.
        _exit(127);
    }
    // The parent has to give up the child's ends. While it held a write end of the output itself,
    // its reads would never report the end of the stream.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!input.empty()) {
        const ssize_t n = write(in[1], input.data(), input.size());
        (void)n;
    }
    // Closed even when there is no input, so that a child reading FILE "-" meets the end of its
    // input instead of waiting.
    close(in[1]);

    Result r;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kChildLimitSeconds);
    // Both streams are drained together. Reading one to its end first could leave the child
    // blocked on the other once that pipe is full.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        // The remaining time is worked out afresh in each round, so one deadline covers the whole
        // run however many pieces the output comes in.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // A time-out returns 0 with no events set: the loop below then does nothing and the next
        // round finds the deadline passed.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
        for (int k = 0; k < 2; ++k) {
            // POLLHUP counts as readable too, since bytes may still be waiting after the child has
            // closed its end. An entry set to -1 is ignored by poll.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, static_cast<std::size_t>(n));
            } else {
                // A pipe reports its end as 0, while a pseudo-terminal master reports an error
                // once the last terminal end is closed. Both mean that this stream is finished.
                close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    rusage usage{};
    // Reaps the child, also after the kill, and returns the resource use of this one child. On
    // Linux ru_maxrss is in kilobytes.
    wait4(pid, &status, 0, &usage);
    r.maxRssKb = usage.ru_maxrss;
    r.exit = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<Json> jsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string error;
        auto j = Json::parse(line, &error);
        // A line that is not JSON fails the test but does not stop it. The line is left out of the
        // result, so a later check on the number of lines fails as well.
        EXPECT_TRUE(j) << error << " in: " << line;
        if (j) lines.push_back(std::move(*j));
    }
    return lines;
}

Json oneJson(const Result& r) {
    auto lines = jsonLines(r.out);
    EXPECT_EQ(lines.size(), 1u) << r.out << r.err;
    // With no line at all an empty value is returned, and the checks that follow report missing
    // keys rather than reading past the end.
    return lines.empty() ? Json() : lines.front();
}

std::string text(const Json& j, std::string_view key) {
    const Json* v = j.find(key);
    // A missing key gives a visible marker, such as "<missing outcome>", so a comparison fails
    // with a readable message and no null pointer is followed.
    return v ? v->text() : std::string("<missing ") + std::string(key) + ">";
}

// Replaces (or adds) one member of an object.
Json with(const Json& object, const std::string& key, Json value) {
    // The object is rebuilt member by member, so a replaced key keeps its place and a new one goes
    // to the end. The source object is untouched, and one block read from the device can serve for
    // many variants.
    Json out = Json::object();
    bool replaced = false;
    for (const auto& [k, v] : object.members()) {
        if (k == key) {
            out.add(k, value);
            replaced = true;
        } else {
            out.add(k, v);
        }
    }
    if (!replaced) out.add(key, std::move(value));
    return out;
}

Json without(const Json& object, const std::string& key) {
    Json out = Json::object();
    for (const auto& [k, v] : object.members()) {
        if (k != key) out.add(k, v);
    }
    return out;
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters in place, so this has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/kestrix-cli-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Port 0 lets the system choose a free port, which keeps test processes running at the
        // same time out of each other's way.
        port_ = sim_.listenTcp("127.0.0.1", 0);
    }
    void TearDown() override {
        sim_.stop();
        std::error_code ec;
        // The error code overload does not throw, so a folder that cannot be removed does not fail
        // the test.
        std::filesystem::remove_all(dir_, ec);
    }

    std::vector<std::string> overTcp(std::vector<std::string> args) const {
        // Link options go before the command, so they are put in front of what the test passes. A
        // test that needs another link, or none, calls runCli directly.
        args.insert(args.begin(), {"--tcp", "127.0.0.1:" + std::to_string(port_)});
        return args;
    }
    Result run(const std::vector<std::string>& args, const std::string& input = {}) {
        return runCli(overTcp(args), dir_, input);
    }
    std::filesystem::path writeFile(const std::string& name, const std::string& content) {
        // The stream is a temporary that closes at the end of the statement, so the content is
        // complete before a child opens the file. Binary mode writes the bytes exactly as given.
        std::ofstream(dir_ / name, std::ios::binary) << content;
        return dir_ / name;
    }

    sim::Simulator sim_;
    std::uint16_t port_ = 0;
    std::filesystem::path dir_;
};

// Every page, at an address of the default module map that answers it.
struct PageCase {
    const char* page;
    int address;
    // Length of the whole frame: ten bytes more than the block, as with the PI page's 88 bytes of
    // data and 98 bytes of answer.
    int answerLength;
};
constexpr PageCase kPages[] = {
    {"system", 0, 22},  {"rtd-cal", 0, 166}, {"rtd-acq", 0, 150}, {"ai-acq", 0, 210},
    {"ao", 0, 134},     {"pi", 0, 98},       {"rtd-eng", 0, 190}, {"ai-eng", 0, 162},
    {"ai-cal", 2, 266}, {"ao-cal", 5, 138},  {"meter", 0, 138},
};

TEST_F(CliTest, ReadOfEveryPagePrintsItsBlockUnderItsHeadings) {
    for (const PageCase& c : kPages) {
        SCOPED_TRACE(c.page);
        // The address is passed each time because the calibration pages are read at 2 and 5, while
        // the other pages in the table are read at address 0.
        const Result r = run({"--address", std::to_string(c.address), "read", c.page});
        ASSERT_EQ(r.exit, 0) << r.err;
        const Json j = oneJson(r);
        const cli::ScriptPage& page = *cli::findScriptPage(c.page);
        EXPECT_EQ(text(j, "page"), c.page);
        EXPECT_EQ(text(j, "outcome"), "通讯正常");
        EXPECT_EQ(text(j, "received"), std::to_string(c.answerLength));
        const auto raw = cli::fromHex(text(j, "_raw"));
        ASSERT_TRUE(raw);
        ASSERT_EQ(static_cast<int>(raw->size()), page.blockSize);
        // Each field has to be printed, including those without a column heading. A field that is
        // not scalar prints one value for each channel, as many as it has offsets.
        for (const cli::JsonField& f : cli::blockFields(page)) {
            const Json* v = j.find(f.key);
            ASSERT_TRUE(v) << f.key;
            if (!f.scalar) {
                EXPECT_EQ(v->items().size(), f.offsets.size()) << f.key;
            }
        }
        // The keys describe the same bytes as "_raw": writing them back changes nothing.
        std::string error;
        const auto again = cli::blockFromJson(page, j, &error);
        ASSERT_TRUE(again) << error;
        // For the two calibration pages the check ends with the successful conversion; equality of
        // the bytes is asked of the other pages.
        if (page.pageCode != PageCode::AiCalibration && page.pageCode != PageCode::AoCalibration) {
            EXPECT_EQ(*again, *raw);
        }
        // Module texts arrive in GBK and print as UTF-8.
        if (page.layout) {
            EXPECT_NE(text(j, "module_text").find("模块"), std::string::npos);
        }
    }
}

TEST_F(CliTest, WriteOfEveryPageSendsThePagesRequest) {
    struct WriteCase {
        const char* page;
        int address;
        // Picks the memory for the read and the write alike, so the values that are left alone
        // come from the block they go back to.
        bool flash;
    };
    const WriteCase cases[] = {
        {"rtd-cal", 0, false}, {"rtd-acq", 0, true}, {"ai-acq", 0, false},
        {"ao", 0, false},      {"pi", 0, true},      {"rtd-eng", 0, false},
        {"ai-eng", 0, true},   {"ai-cal", 2, false}, {"ao-cal", 5, false},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.page);
        const cli::ScriptPage& page = *cli::findScriptPage(c.page);
        const std::string address = std::to_string(c.address);
        std::vector<std::string> readArgs{"--address", address, "read", c.page};
        if (c.flash) readArgs.push_back("--flash");
        const Json read = oneJson(run(readArgs));

        // Change channel 1 of the first column.
        const cli::JsonField field = cli::blockFields(page).front();
        // The new value depends on the column's type. 12.75 has an exact binary form, so the
        // comparison with the stored float below can be exact.
        const bool isFloat = field.type == cli::ValueType::F32;
        Json values = Json::array();
        for (std::size_t ch = 0; ch < field.offsets.size(); ++ch)
            values.push(ch == 0 ? (isFloat ? Json::floatNumber(12.75f) : Json::unsignedInteger(1234))
                                : read.find(field.key)->items()[ch]);
        writeFile("block.json", with(read, field.key, values).dump());

        // Taking the requests empties the simulator's list. This drops the read above, so that the
        // count of 1 below stands for the write alone.
        sim_.takeReceivedRequests();
        std::vector<std::string> writeArgs{"--address", address, "write", c.page, "block.json"};
        if (c.flash) writeArgs.push_back("--flash");
        const Result w = run(writeArgs);
        ASSERT_EQ(w.exit, 0) << w.err;
        EXPECT_EQ(text(oneJson(w), "outcome"), "通讯正常");

        std::string error;
        auto block = cli::blockFromJson(page, with(read, field.key, values), &error);
        ASSERT_TRUE(block) << error;
        const link::RequestRow& tableRow = *link::findRequest(page.pageCode, *page.writeKind);
        // A page may write less than it reads: the ai-acq block has 200 bytes, of which the write
        // request carries the first 96. The expected frame is cut to the length in the request
        // table.
        block->resize(static_cast<std::size_t>(tableRow.dataLength));
        const auto requests = sim_.takeReceivedRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], link::buildRequest(tableRow, 1, c.address, *block, c.flash).bytes);

        // Pages with a layout are looked up by block code and memory, RAM or FLASH; the
        // calibration pages have no layout and are kept apart in the simulator.
        const Bytes stored = page.layout ? sim_.block(c.address, page.layout->blockCode, c.flash)
                                         : sim_.calibrationBlock(c.address, tableRow.blockCode);
        // The offset of channel 1 within the block, the one value that was changed.
        const auto at = static_cast<std::size_t>(field.offsets[0]);
        if (isFloat) {
            EXPECT_EQ(link::getF32le(stored, at), 12.75f);
        } else {
            EXPECT_EQ(link::getU16le(stored, at), 1234);
        }
    }
}

TEST_F(CliTest, InitSendsCommandFiveOfEveryPageThatHasIt) {
    for (const PageCase& c : kPages) {
        const cli::ScriptPage& page = *cli::findScriptPage(c.page);
        // Some pages, the system page among them, have no such command. The refusal of "init
        // system" is covered by the usage errors.
        if (!page.hasInitialise) continue;
        SCOPED_TRACE(c.page);
        sim_.takeReceivedRequests();
        const Result r = run({"--address", std::to_string(c.address), "init", c.page});
        EXPECT_EQ(r.exit, 0) << r.err;
        const auto requests = sim_.takeReceivedRequests();
        ASSERT_EQ(requests.size(), 1u);
        const auto* tableRow = link::findRequest(page.pageCode, link::RequestKind::Initialise);
        EXPECT_EQ(requests[0], link::buildRequest(*tableRow, 1, c.address).bytes);
    }
}

TEST_F(CliTest, JsonRoundTripKeepsExactValuesAndFieldsWithoutColumns) {
    const Json read = oneJson(run({"read", "rtd-cal"}));
    // These values are hard to print and read back: 0.1 has no exact binary form, 1e-7 needs many
    // digits or an exponent, and -3.4028235e38 is the lowest finite float. 65535 further down is
    // the top of an unsigned 16-bit field.
    Json edited =
        with(read, "电阻MAX",
             Json::array({Json::floatNumber(0.1f), Json::floatNumber(1e-7f), Json::floatNumber(-3.4028235e38f),
                          Json::floatNumber(123.456f), Json::floatNumber(5)}));
    edited = with(edited, "_temperature_max",
                  Json::array({Json::floatNumber(150.5f), Json::floatNumber(1), Json::floatNumber(2), Json::floatNumber(3),
                               Json::floatNumber(4)}));
    edited = with(edited, "零点",
                  Json::array({Json::unsignedInteger(65535), Json::unsignedInteger(0), Json::unsignedInteger(1),
                               Json::unsignedInteger(2), Json::unsignedInteger(3)}));
    // Standard input works as FILE "-".
    const Result w = run({"write", "rtd-cal", "-"}, edited.dump());
    ASSERT_EQ(w.exit, 0) << w.err;

    const Json again = oneJson(run({"read", "rtd-cal"}));
    // The texts of the values are compared, so a float that came back with one bit changed would
    // show. The last two keys were not edited and have to survive the write.
    for (const char* key :
         {"电阻MAX", "_temperature_max", "零点", "_temperature_min", "module_text"})
        EXPECT_EQ(again.find(key)->dump(), edited.find(key)->dump()) << key;
    const Bytes stored = sim_.block(0, 163);
    // Offset 20 holds channel 1 of the edited resistance column and 24 channel 2, four bytes
    // further on. Offset 60 is channel 1 of the field without a heading.
    EXPECT_EQ(link::getF32le(stored, 20), 0.1f);
    EXPECT_EQ(link::getF32le(stored, 24), 1e-7f);
    EXPECT_EQ(link::getF32le(stored, 60), 150.5f);
}

TEST_F(CliTest, CountReadsThatManyTimesAndSendsNoRequestMore) {
    for (int count : {3, 100}) {
        SCOPED_TRACE(count);
        sim_.takeReceivedRequests();
        // The short run has a pause of 50 ms between reads and the long one has none, which keeps
        // 100 reads quick.
        const Result r = run({"--interval", count == 3 ? "50" : "0", "read", "pi", "--count",
                              std::to_string(count)});
        EXPECT_EQ(r.exit, 0) << r.err;
        const auto lines = jsonLines(r.out);
        ASSERT_EQ(static_cast<int>(lines.size()), count);
        for (const Json& line : lines) EXPECT_EQ(text(line, "outcome"), "通讯正常");
        // One request for each printed line: no extra read goes out before the first or after the
        // last.
        EXPECT_EQ(static_cast<int>(sim_.takeReceivedRequests().size()), count);
    }
}

TEST_F(CliTest, SendPutsTheGivenValuesOnTheWire) {
    // Station 300 and address 256 go on the wire as their low eight bits: 44 and 0.
    Result r = run({"--station", "300", "--address", "256", "send", "--block", "0xA7", "--command",
                    "1", "--expect", "98"});
    ASSERT_EQ(r.exit, 0) << r.err;
    auto requests = sim_.takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    // 300 - 256 is 44 and 256 - 256 is 0, so the expected frame is built from the reduced values.
    EXPECT_EQ(requests[0], link::buildFrame(44, 0, 0xA7, 1, 0, {}, 98).bytes);
    Json j = oneJson(r);
    EXPECT_EQ(text(j, "received"), "98");
    // The first eight bytes of the answer: station 44 is 2C, then come address 00 in the third
    // byte, block A7, command 01 and, as the last byte, 58, which is 88 bytes of data. With the
    // head and the CRC that makes 98.
    EXPECT_EQ(text(j, "answer").substr(0, 16), "2C8900A701000058");

    // Data with the calibration writes' length byte 0: an AO raw write.
    r = run({"--address", "5", "send", "--block", "166", "--command", "2", "--expect", "10",
             "--data", "0100020003000400", "--length-byte", "0"});
    ASSERT_EQ(r.exit, 0) << r.err;
    requests = sim_.takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The hex text holds four 16-bit numbers, low byte first, so "0100" is 1. The simulator has to
    // have taken them as outputs 1 to 4.
    const Bytes data{1, 0, 2, 0, 3, 0, 4, 0};
    EXPECT_EQ(requests[0], link::buildFrame(1, 5, 166, 2, 0, data, 10).bytes);
    EXPECT_EQ(sim_.aoRawOutputs(5), (std::vector<std::uint16_t>{1, 2, 3, 4}));
}

TEST_F(CliTest, SendTakesTheLengthByteOfTheMatchingTableRequest) {
    struct LengthCase {
        int block, command, dataLength;
        std::optional<int> lengthOption;
        int lengthByte;
    };
    // Block, command and data length together select the request in the table. Block 0xA6 with
    // command 4 shows why the length is needed: 128 bytes are the calibration block with length
    // byte 0, 124 bytes are the page with 124.
    const LengthCase cases[] = {
        {0xA6, 4, 128, {}, 0},    // AO calibration FLASH block
        {0xA1, 4, 256, {}, 0},    // AI calibration FLASH block
        {0xA6, 2, 8, {}, 0},      // AO raw outputs
        {0xA9, 2, 36, {}, 0},     // meter current, voltage, power
        {0xA9, 4, 12, {}, 0},     // meter power factors
        {0xA6, 4, 124, {}, 124},  // AO page, FLASH write
        {0xA1, 2, 96, {}, 96},    // AI acquisition writes its first 96 bytes
        {0xA7, 2, 88, {}, 88},    // PI page
        {0xA7, 2, 10, {}, 10},    // no such request: the data length
        {0x01, 4, 128, {}, 128},  // no such block
        {0xA6, 4, 128, 128, 128}, // --length-byte overrides the table
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.block) + "/" + std::to_string(c.command) + "/" +
                     std::to_string(c.dataLength));
        // Address 7 holds no module: nothing changes and nothing answers.
        std::vector<std::string> args{"--address", "7",  "--timeout", "100",
                                      "send",      "--block", std::to_string(c.block),
                                      "--command", std::to_string(c.command),
                                      "--expect",  "10", "--data",
                                      std::string(2 * static_cast<std::size_t>(c.dataLength), '0')};
        if (c.lengthOption) {
            args.push_back("--length-byte");
            args.push_back(std::to_string(*c.lengthOption));
        }
        sim_.takeReceivedRequests();
        const Result r = run(args);
        // Exit 1 is what an unanswered request gives. The frame has gone out all the same, and the
        // frame is what this test looks at.
        EXPECT_EQ(r.exit, 1) << r.err;
        const auto requests = sim_.takeReceivedRequests();
        ASSERT_EQ(requests.size(), 1u);
        const Bytes data(static_cast<std::size_t>(c.dataLength), 0);
        EXPECT_EQ(requests[0], link::buildFrame(1, 7, static_cast<std::uint8_t>(c.block),
                                                static_cast<std::uint8_t>(c.command),
                                                static_cast<std::uint8_t>(c.lengthByte), data, 10)
                                   .bytes);
    }
}

TEST_F(CliTest, ParameterFileShowGetAndWrite) {
    blocks::ParameterFile file;
    // What block returns refers to the bytes inside the file object, so the writes below fill the
    // file that is saved further down.
    auto pi = file.block(PageCode::Pi);
    link::putU16le(pi, 0, 4321);
    // 4000000000 is above 2147483647, so it would print as a negative number if the total were
    // taken as signed.
    link::putU32le(pi, 8, 4000000000u);
    std::copy_n("\xc2\xf6\xb3\xe5", 4, pi.begin() + 48);  // "脉冲" in GBK
    auto ai = file.block(PageCode::AiAcquisition);
    // Every byte of the AI block differs from its neighbours, so a shifted or wrongly cut write
    // cannot match by chance.
    for (std::size_t k = 0; k < ai.size(); ++k) ai[k] = static_cast<std::uint8_t>(k);
    std::copy_n("V1.5", 4, file.systemInfo().begin() + 4);
    ASSERT_TRUE(blocks::writeParameterFile(dir_ / "set.par", file));

    const Result show = runCli({"par", "show", "set.par"}, dir_);
    ASSERT_EQ(show.exit, 0) << show.err;
    const Json all = oneJson(show);
    std::vector<std::string> keys;
    for (const auto& [k, v] : all.members()) keys.push_back(k);
    // The pages are listed in a fixed order that starts with the system block. Calibration pages
    // and the meter are not in a parameter file and do not appear.
    EXPECT_EQ(keys, (std::vector<std::string>{"system", "ai-acq", "ai-eng", "rtd-cal", "rtd-acq",
                                              "rtd-eng", "ao", "pi"}));
    EXPECT_EQ(text(*all.find("system"), "版本"), "V1.5");
    EXPECT_EQ(all.find("pi")->find("PI总计数")->items()[0].text(), "4000000000");
    EXPECT_EQ(text(*all.find("pi"), "module_text"), "脉冲");

    const Result get = runCli({"par", "get", "set.par", "pi"}, dir_);
    ASSERT_EQ(get.exit, 0) << get.err;
    // The single page has to print just as it does inside the full listing.
    EXPECT_EQ(oneJson(get).dump(), all.find("pi")->dump());

    // A write takes the page's block from the file; AI acquisition sends its first 96 bytes.
    sim_.takeReceivedRequests();
    for (const char* page : {"pi", "ai-acq"}) {
        const Result w = run({"write", page, "set.par"});
        EXPECT_EQ(w.exit, 0) << w.err;
    }
    const auto requests = sim_.takeReceivedRequests();
    ASSERT_EQ(requests.size(), 2u);
    const auto* piWrite = link::findRequest(PageCode::Pi, link::RequestKind::Write);
    EXPECT_EQ(requests[0], link::buildRequest(*piWrite, 1, 0, file.block(PageCode::Pi)).bytes);
    // 106 bytes are 8 of head, 96 of data and 2 of CRC, which is why the data are compared from
    // offset 8 on.
    EXPECT_EQ(requests[1].size(), 106u);
    EXPECT_TRUE(std::equal(ai.begin(), ai.begin() + 96, requests[1].begin() + 8));
}

TEST_F(CliTest, UsageErrorsAndUnreadableFilesExitTwoAndSendNothing) {
    writeFile("short.par", std::string(1051, '\0'));
    writeFile("notjson.json", "{\"page\":\"pi\",");
    // This read gives a valid block, and each file below spoils one thing in it. The refusal then
    // has a single cause.
    const Json piRead = oneJson(run({"read", "pi"}));
    // 65536 is one more than a 16-bit count can hold. It must be refused, because cut to 16 bits
    // it would be written as 0.
    writeFile("toobig.json", with(piRead, "PI计数",
                                  Json::array({Json::unsignedInteger(65536), Json::unsignedInteger(0),
                                               Json::unsignedInteger(0), Json::unsignedInteger(0)}))
                                 .dump());
    // The total is a whole number; 1.5 must not be rounded or cut silently.
    writeFile("fraction.json", with(piRead, "PI总计数",
                                    Json::array({Json::floatNumber(1.5f), Json::unsignedInteger(0),
                                                 Json::unsignedInteger(0), Json::unsignedInteger(0)}))
                                   .dump());
    // Three values for a page with four channels.
    writeFile("threechannels.json",
              with(piRead, "清零标志",
                   Json::array({Json::unsignedInteger(0), Json::unsignedInteger(0), Json::unsignedInteger(0)}))
                  .dump());
    writeFile("noraw.json", without(piRead, "_raw").dump());
    // The key differs from the real column heading by one space. A file with a misspelt key is
    // refused instead of being written without that value.
    writeFile("typo.json", with(piRead, "PI计 数", Json::array()).dump());
    writeFile("otherpage.json", with(piRead, "page", Json::string("ao")).dump());
    // 1e39 is above the largest float, about 3.4e38, and would turn into infinity.
    writeFile("hugefloat.json", with(oneJson(run({"read", "ai-eng"})), "工程值",
                                     Json::array(std::vector<Json>(8, Json::numberText("1e39"))))
                                    .dump());
    // 1e-40 is below the smallest normal float, about 1.2e-38, where a value loses digits.
    writeFile("tinyfloat.json", with(oneJson(run({"read", "ai-eng"})), "工程最小值",
                                     Json::array(std::vector<Json>(8, Json::numberText("1e-40"))))
                                    .dump());

    struct UsageCase {
        std::vector<std::string> args;
        // A part of the text expected on standard error, enough to tell which rule refused the
        // arguments.
        const char* message;
    };
    const UsageCase cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command"},
        {{"read"}, "usage"},
        {{"read", "bogus"}, "unknown page"},
        {{"read", "pi", "--count", "0"}, "--count"},
        {{"read", "pi", "--count", "x"}, "--count"},
        {{"read", "ai-cal", "--flash"}, "FLASH"},
        {{"init", "system"}, "initialise"},
        {{"write", "meter", "x.json"}, "writes no block"},
        {{"send", "--block", "1", "--command", "1"}, "--expect"},
        {{"send", "--block", "256", "--command", "1", "--expect", "10"}, "--block"},
        {{"send", "--block", "1", "--command", "1", "--expect", "10", "--data", "ABC"}, "--data"},
        {{"--timeout", "soon", "read", "pi"}, "--timeout"},
        {{"--serial", "/dev/null", "read", "pi"}, "exclude"},  // with the fixture's --tcp
        {{"read", "pi", "--bogus"}, "unknown option"},
        {{"write", "pi", "missing.json"}, "cannot open"},
        {{"write", "pi", "short.par"}, "1051 bytes"},
        {{"write", "pi", "notjson.json"}, "JSON"},
        {{"write", "pi", "toobig.json"}, "PI计数"},
        {{"write", "pi", "fraction.json"}, "PI总计数"},
        {{"write", "pi", "threechannels.json"}, "清零标志"},
        {{"write", "pi", "noraw.json"}, "_raw"},
        {{"write", "pi", "typo.json"}, "unknown key"},
        {{"write", "pi", "otherpage.json"}, "\"ao\""},
        {{"write", "ai-eng", "hugefloat.json"}, "工程值"},
        {{"write", "ai-eng", "tinyfloat.json"}, "工程最小值"},
        {{"write", "ai-cal", "short.par"}, "not in a parameter file"},
        {{"par", "show", "short.par"}, "refused"},
        {{"par", "get", "short.par", "meter"}, "not in a parameter file"},
        {{"par", "list", "short.par"}, "par"},
        {{"read", "system", "--csv", "log.csv"}, "no CSV log"},
        {{"read", "ai-cal", "--csv", "log.csv"}, "no CSV log"},
        {{"write", "pi", "x.json", "--csv", "log.csv"}, "--csv belongs to read"},
        {{"read", "pi", "--csv"}, "--csv"},
        {{"read", "pi", "--csv", "."}, "cannot write the CSV log"},
        {{"read", "pi", "--csv", "/dev/null"}, "not a regular file"},
    };
    // Clears the reads that made the files above. What arrives after this comes from the refused
    // commands.
    sim_.takeReceivedRequests();
    for (const UsageCase& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        // The fixture's link options are added here, so a command that did open the link would
        // reach the simulator and be counted.
        const Result r = run(c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Standard output stays empty on a usage error, so a script reading JSON from it gets no
        // line.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Checked once after the loop: a request from any of the cases would still be in the list.
    EXPECT_TRUE(sim_.takeReceivedRequests().empty());

    // Runs without a link option, and its text goes to standard output with exit 0 because help
    // was asked for.
    const Result help = runCli({"--help"}, dir_);
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("kestrix-cli [LINK OPTIONS] COMMAND [ARGS]"), std::string::npos);
}

// A FIFO without a writer, a link to /dev/zero and a folder are refused at once; a file of 100 MB
// is not read whole. The memory bound only catches a file read into memory (gigabytes before).
TEST_F(CliTest, SpecialAndHugeFilesAreRefusedAtOnceWithinAMemoryBound) {
    // Opening a FIFO for reading normally waits for a writer, and none comes here. A tool that
    // just opened the file would hang until the child limit.
    ASSERT_EQ(mkfifo((dir_ / "fifo.par").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
    // /dev/zero never ends, so reading it to the end would go on until memory ran out. The link
    // shows that the type of the target counts, not that of the link.
    std::filesystem::create_symlink("/dev/zero", dir_ / "zero.par");
    std::filesystem::create_symlink("/dev/zero", dir_ / "zero.json");
    std::filesystem::create_directory(dir_ / "folder.par");
    for (const char* name : {"huge.par", "huge.json"}) {
        writeFile(name, "");
        // The file is made longer without writing any data, so it takes hardly any disk space on
        // common file systems. 100 × 1048576 is 104857600, the size that the message names.
        std::filesystem::resize_file(dir_ / name, 100u << 20);
    }
    struct FileCase {
        std::vector<std::string> args;
        const char* message;
    };
    const FileCase cases[] = {
        {{"par", "show", "fifo.par"}, "不是普通文件: fifo.par"},
        {{"par", "show", "zero.par"}, "不是普通文件: zero.par"},
        {{"par", "show", "folder.par"}, "不是普通文件: folder.par"},
        {{"par", "show", "huge.par"}, "104857600 bytes"},
        {{"write", "pi", "fifo.par"}, "不是普通文件: fifo.par"},
        {{"write", "pi", "zero.par"}, "不是普通文件: zero.par"},
        {{"write", "pi", "fifo.json"}, "不是普通文件: fifo.json"},
        {{"write", "pi", "zero.json"}, "不是普通文件: zero.json"},
        {{"write", "pi", "huge.json"}, "longer than"},
        {{"write", "pi", "-"}, "longer than"},  // /dev/zero's worth on standard input
    };
    sim_.takeReceivedRequests();
    for (const FileCase& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        // Ten bytes over 1 MiB are fed in for FILE "-". A stream has no size to ask for
        // beforehand, so the limit has to act while reading.
        const Result r = run(c.args, c.args.back() == "-" ? std::string((1u << 20) + 10, ' ') : "");
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // 40 × 1024 kilobytes are 40 MB, well below the 100 MB files: a tool that loaded one of
        // them whole would exceed the bound.
        EXPECT_LT(r.maxRssKb, 40 * 1024);
    }
    EXPECT_TRUE(sim_.takeReceivedRequests().empty());

    // Settings files of the same kinds are named and passed over for the defaults.
    for (const char* target : {"/dev/zero", "fifo.par", "folder.par"}) {
        SCOPED_TRACE(target);
        // Creating a link fails when the name exists, so the one from the round before goes first.
        // remove takes away the link and not its target, and does nothing when there is none.
        std::filesystem::remove(dir_ / link::kLinkSettingsFileName);
        // A relative target is resolved from the link's own folder, so "fifo.par" means the FIFO
        // made above.
        std::filesystem::create_symlink(target, dir_ / link::kLinkSettingsFileName);
        const Result r = runCli({"settings"}, dir_);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_NE(r.err.find("不是普通文件"), std::string::npos) << r.err;
        EXPECT_EQ(text(oneJson(r), "source"), "defaults");
        EXPECT_LT(r.maxRssKb, 40 * 1024);
    }
}

// An answer to another block is passed over ("应答不符" when no other comes); --no-head-check
// takes it, for a controller that does not echo the head.
TEST_F(CliTest, AnswerToAnotherBlockIsRefusedUnlessTheHeadCheckIsOff) {
    struct HeadCase {
        std::vector<std::string> options;
        const char* outcome;
        int exit;
        bool block;
    };
    const HeadCase cases[] = {
        {{}, "应答不符", 1, false},
        {{"--no-head-check"}, "通讯正常", 0, true},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.outcome);
        // The fault is set again in each round, so both runs meet the same wrong answer and differ
        // only in the option.
        sim_.injectFault(sim::Fault::HeadMismatch);
        std::vector<std::string> args = c.options;
        // The case's options come first, then the time-out, then the command, as in
        // "--no-head-check --timeout 500 read pi".
        for (const char* a : {"--timeout", "500", "read", "pi"}) args.push_back(a);
        const Result r = run(args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        const Json line = oneJson(r);
        EXPECT_EQ(text(line, "outcome"), c.outcome);
        // The block is printed only when the answer was taken. A refused one leaves no _raw that a
        // script could mistake for the page's values.
        EXPECT_EQ(line.find("_raw") != nullptr, c.block) << r.out;
    }
}

TEST_F(CliTest, FailedAnswersExitOneAndAShortAnswerPrintsNoBlock) {
    // No module at address 7: nothing comes back.
    Result r = run({"--address", "7", "--timeout", "300", "read", "pi"});
    EXPECT_EQ(r.exit, 1);
    Json j = oneJson(r);
    EXPECT_EQ(text(j, "outcome"), "超时");
    EXPECT_EQ(text(j, "received"), "0");
    EXPECT_EQ(j.find("_raw"), nullptr);

    // A truncated answer: its outcome and its length, no block.
    sim_.injectFault(sim::Fault::Truncate);
    r = run({"--timeout", "300", "read", "pi"});
    EXPECT_EQ(r.exit, 1);
    j = oneJson(r);
    EXPECT_EQ(text(j, "outcome"), "超时");
    // The truncated answer lacks its last five bytes: 98 - 5 = 93. The tool waits for the rest
    // until the time-out, hence the same outcome text as for silence.
    EXPECT_EQ(text(j, "received"), "93");
    EXPECT_EQ(j.find("_raw"), nullptr);
    EXPECT_EQ(j.find("PI计数"), nullptr);

    // One bad answer among several still fails the whole run.
    sim_.injectFault(sim::Fault::Silence);
    r = run({"--timeout", "300", "--interval", "0", "read", "pi", "--count", "2"});
    EXPECT_EQ(r.exit, 1);
    const auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text(lines[0], "outcome"), "超时");
    EXPECT_EQ(text(lines[1], "outcome"), "通讯正常");
}

// "--csv": the page's CSV log, one row per answer whose block arrived, the values as the grid
// shows them for the block that the same answer's JSON carries; read back by Python's csv module.
TEST_F(CliTest, CsvLogOfEveryPageThatHasOne) {
    const char* const pages[] = {"rtd-cal", "rtd-acq", "ai-acq", "ao",
                                 "pi",      "rtd-eng", "ai-eng", "meter"};
    for (const char* name : pages) {
        SCOPED_TRACE(name);
        const cli::ScriptPage& page = *cli::findScriptPage(name);
        // One page of the list gets a cut answer in its first read, which gives a run with three
        // lines of JSON but two rows in the log.
        const bool truncateOne = page.pageCode == PageCode::AiAcquisition;
        if (truncateOne) sim_.injectFault(sim::Fault::Truncate);
        const fs::path log = dir_ / (std::string(name) + ".csv");
        const Result r = run({"--timeout", "300", "--interval", "0", "read", name, "--count", "3",
                              "--csv", log.string()});
        EXPECT_EQ(r.exit, truncateOne ? 1 : 0) << r.err;
        const auto lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), 3u);
        const auto rows = kestrix::testing::readCsvWithPython(log.string());
        ASSERT_TRUE(rows);
        // The meter has no layout, so its headings and values come from the calibration functions.
        const auto headings = page.layout ? blocks::moduleLogHeadings(*page.layout)
                                          : blocks::calibration::meterLogHeadings();
        // Two columns, time and outcome, stand before the page's own.
        std::vector<std::string> headingRow{"时间", "结果"};
        headingRow.insert(headingRow.end(), headings.begin(), headings.end());
        ASSERT_FALSE(rows->empty());
        EXPECT_EQ(rows->front(), headingRow);
        // The short answer prints its outcome and no block, and logs no row.
        std::vector<const Json*> taken;
        for (const Json& line : lines)
            if (line.find("_raw")) taken.push_back(&line);
        EXPECT_EQ(taken.size(), truncateOne ? 2u : 3u);
        // One heading row and one row for each block taken: 4 rows for three good reads, 3 when
        // one answer was cut.
        ASSERT_EQ(rows->size(), taken.size() + 1);
        for (std::size_t k = 0; k < taken.size(); ++k) {
            const auto& row = (*rows)[k + 1];
            const auto raw = cli::fromHex(text(*taken[k], "_raw"));
            ASSERT_TRUE(raw);
            // The expected cells are worked out from the bytes in the JSON line of the same
            // answer. This also shows that log and output come from one read and not from two.
            const auto values = page.layout ? blocks::moduleLogValues(*page.layout, *raw)
                                            : blocks::calibration::meterLogValues(*raw);
            ASSERT_EQ(row.size(), headingRow.size());
            EXPECT_EQ(row[1], text(*taken[k], "outcome"));
            EXPECT_EQ(std::vector<std::string>(row.begin() + 2, row.end()), values);
            // The time itself changes from run to run, so its length is compared: 29 characters
            // with milliseconds and the offset.
            EXPECT_EQ(row[0].size(), std::string("2026-12-22T07:05:01.123+00:00").size()) << row[0];
        }
    }
}

TEST_F(CliTest, SerialLinkOverThePseudoTerminalWithTrace) {
    const std::string pty = sim_.openPty();
    // run would add the TCP option, which excludes --serial, so the child is started directly.
    Result r = runCli({"--serial", pty, "--baud", "115200", "--trace", "read", "pi"}, dir_);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(text(oneJson(r), "outcome"), "通讯正常");
    const auto* read = link::findRequest(PageCode::Pi, link::RequestKind::Read);
    const std::string sent = cli::toHex(link::buildRequest(*read, 1, 0).bytes);
    EXPECT_NE(r.err.find("> " + sent + "\n"), std::string::npos) << r.err;
    // Only the first four bytes are looked for: station 01, then 89, address 00 and block A7.
    EXPECT_NE(r.err.find("< 018900A7"), std::string::npos) << r.err;

    // A corrupt CRC: the outcome says so, the block still shows (the whole answer arrived), and
    // the exit status is 1.
    sim_.injectFault(sim::Fault::CorruptCrc);
    r = runCli({"--serial", pty, "read", "pi"}, dir_);
    EXPECT_EQ(r.exit, 1);
    const Json j = oneJson(r);
    EXPECT_EQ(text(j, "outcome"), "CRC 校验错误");
    EXPECT_NE(j.find("_raw"), nullptr);
}

TEST_F(CliTest, SettingsAreThoseTheToolLoadsInTheCurrentFolder) {
    // The own settings file with address 9 and interval 2000: the tool's start-up leaves address
    // 0 and interval 500; the stored time-out stays.
    link::LinkSettings stored;
    // The port is the one the simulator listens on, so the read further down, which names no link,
    // can reach it through this file alone.
    stored.useTcp = 1;
    stored.setIpAddress("127.0.0.1");
    stored.tcpPort = port_;
    stored.moduleAddress = 9;
    stored.intervalMs = 2000;
    stored.timeoutMs = 3000;
    stored.station = 5;
    ASSERT_TRUE(link::saveLinkSettings(stored, dir_));
    Result r = runCli({"settings"}, dir_);
    ASSERT_EQ(r.exit, 0) << r.err;
    Json j = oneJson(r);
    EXPECT_EQ(text(j, "source"), link::kLinkSettingsFileName);
    EXPECT_EQ(text(j, "link"), "tcp");
    EXPECT_EQ(text(j, "module_address"), "0");
    EXPECT_EQ(text(j, "interval_ms"), "500");
    EXPECT_EQ(text(j, "timeout_ms"), "3000");
    EXPECT_EQ(text(j, "station"), "5");

    // Those settings reach the controller without any link option.
    sim_.takeReceivedRequests();
    r = runCli({"read", "pi"}, dir_);
    EXPECT_EQ(r.exit, 0) << r.err;
    const auto requests = sim_.takeReceivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The station is the first byte of a frame, and 5 is the value stored in the file.
    EXPECT_EQ(requests[0][0], 5);

    // The imported file wins over the own file.
    const auto imported = link::encodeImportedTcp({127, 0, 0, 2}, 4000, 7);
    std::ofstream(dir_ / link::kImportedSettingsFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(imported.data()), imported.size());
    j = oneJson(runCli({"--timeout", "100", "settings"}, dir_));
    EXPECT_EQ(text(j, "source"), link::kImportedSettingsFileName);
    EXPECT_EQ(text(j, "ip_address"), "127.0.0.2");
    EXPECT_EQ(text(j, "station"), "7");
    EXPECT_EQ(text(j, "timeout_ms"), "100");  // the option over the file

    // An address text of raw bytes (not UTF-8) comes out as valid JSON text, with its bytes.
    std::filesystem::remove(dir_ / link::kImportedSettingsFileName);
    stored.setIpAddress("\xff\xfe\x80");
    ASSERT_TRUE(link::saveLinkSettings(stored, dir_));
    r = runCli({"settings"}, dir_);
    EXPECT_EQ(r.out.find("\xff"), std::string::npos) << "raw bytes in the JSON";
    j = oneJson(r);
    // Each of the three bytes that are not valid UTF-8 becomes one replacement character. The text
    // no longer tells them apart, so the hex member carries the exact bytes.
    EXPECT_EQ(text(j, "ip_address"), "\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(text(j, "ip_address_hex"), "FFFE80");
}

}  // namespace

namespace {

// ---- scan, diff, apply ---------------------------------------------------------------------

std::vector<std::string> kindsOf(const Json& line) {
    std::vector<std::string> kinds;
    // Keeps the order in which the modules were printed, which the scan tests compare as well.
    for (const Json& m : line.find("modules")->items()) kinds.push_back(text(m, "kind"));
    return kinds;
}

std::size_t filesIn(const std::filesystem::path& dir) {
    // Counts the entries of the folder. The apply tests use it to tell whether a backup was made.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
}

// A parameter file of the device's own blocks, read through the client.
blocks::ParameterFile deviceParameterFile(
    const std::function<Result(std::vector<std::string>)>& run) {
    blocks::ParameterFile file;
    for (const blocks::ParameterFileBlock& b : blocks::parameterFileBlocks()) {
        // A block of the file without a page code is the system block.
        const std::string page(b.page ? link::pageCodeName(*b.page) : "system");
        const Result r = run({"read", page});
        const auto lines = jsonLines(r.out);
        if (lines.size() != 1) continue;
        const auto raw = cli::fromHex(text(lines[0], "_raw"));
        // A block is copied only if it has exactly the size of its place in the file. A page that
        // could not be read keeps the file's initial content.
        if (raw && static_cast<int>(raw->size()) == b.size)
            std::copy(raw->begin(), raw->end(), file.bytes.begin() + b.offset);
    }
    return file;
}

}  // namespace

TEST_F(CliTest, ScanFindsEveryModuleOfTheMapWithItsTexts) {
    // The range and the single address make 8 addresses. Five reads of 200 ms for each come to 8
    // s, and the 8.6 s in the message leave room for the rest.
    const Result r = run({"scan", "0-6,255"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The bound comes first: opening the link, then 8 addresses x 5 reads x (200 ms +
    // hand-over) on TCP.
    EXPECT_EQ(r.err.find("kestrix-cli: scan of 8 addresses (0-6,255), 5 reads each, time-out "
                         "200 ms: at most 8.6 s\n"),
              0u)
        << r.err;
    // Progress goes to standard error, which leaves standard output to the JSON lines.
    EXPECT_NE(r.err.find("scan 8/8, address 255, 8 answered"), std::string::npos) << r.err;
    const auto lines = jsonLines(r.out);
    struct Found {
        int address;
        std::vector<std::string> kinds;
    };
    // Addresses are listed in ascending order. Address 0 answers to all five reads and so shows
    // five kinds, while the others hold one module each.
    const Found expected[] = {
        {0, {"controller", "pi", "ao", "rtd", "ai"}},  // shortest read first
        {1, {"ai"}}, {2, {"ai"}}, {3, {"rtd"}}, {4, {"ao"}}, {5, {"ao"}}, {6, {"pi"}},
        {255, {"controller"}},
    };
    ASSERT_EQ(lines.size(), std::size(expected)) << r.out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(text(lines[k], "address"), std::to_string(expected[k].address));
        EXPECT_EQ(kindsOf(lines[k]), expected[k].kinds) << lines[k].dump();
    }
    const Json& controller = lines[0].find("modules")->items()[0];
    EXPECT_EQ(text(controller, "版本"), "RTU-1.53");
    EXPECT_EQ(text(lines[3].find("modules")->items()[0], "module_text"),
              "热电阻温度采集模块RTD-05五通道 V1.3");

    // A short answer shows as its outcome and length; nothing answering exits 1.
    sim_.injectFault(sim::Fault::Truncate);
    const Result cut = run({"scan", "255"});
    // A short answer still proves that something is there, so the scan counts as successful.
    EXPECT_EQ(cut.exit, 0) << cut.err;
    const Json cutLine = oneJson(cut);
    const Json& shortRead = cutLine.find("modules")->items()[0];
    EXPECT_EQ(text(shortRead, "outcome"), "超时");
    // 22 bytes less the five cut off. The version text is not printed from an incomplete block.
    EXPECT_EQ(text(shortRead, "received"), "17");
    EXPECT_EQ(shortRead.find("版本"), nullptr);
    const Result none = run({"--timeout", "50", "scan", "7-8"});
    EXPECT_EQ(none.exit, 1);
    EXPECT_TRUE(none.out.empty()) << none.out;
}

TEST_F(CliTest, ScanOverASlowSerialLinkWaitsBeyondTheWireTime) {
    // At 4800 baud the AI module's 162-byte answer takes 358 ms on the wire, past the 200 ms
    // time-out: each read waits its time-out after the wire time of its request and answer.
    const std::string pty = sim_.openPty(4800);
    const Result r = runCli({"--serial", pty, "--baud", "4800", "scan", "0"}, dir_);
    ASSERT_EQ(r.exit, 0) << r.err;
    // Five time-outs of 200 ms make 1 s. Answers of 22, 98, 134, 150 and 162 bytes are 566 bytes
    // together, which at ten bits each take about 1.2 s; the requests and the overhead account for
    // the rest.
    EXPECT_NE(r.err.find("time-out 200 ms beyond the wire time at 4800 baud: at most 2.5 s"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(kindsOf(oneJson(r)),
              (std::vector<std::string>{"controller", "pi", "ao", "rtd", "ai"}));
}

TEST_F(CliTest, ScanOnATerminalPrintsATable) {
    // The last argument puts standard output on a terminal; the tool then prints aligned columns
    // in place of JSON.
    const Result r = runCli(overTcp({"scan", "3,255"}), dir_, {}, true);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("address  kind        page     module"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3        rtd         rtd-acq  热电阻温度采集模块RTD-05五通道 V1.3  通讯正常"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("255      controller  system   RTU-1.53"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 of 2 addresses answered in "), std::string::npos) << r.out;
    // Two addresses with five reads of 200 ms are 2 s, plus the same kind of allowance as in the
    // longer scan.
    EXPECT_NE(r.err.find("time-out 200 ms: at most 2.3 s"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("{\""), std::string::npos) << r.out;
}

TEST_F(CliTest, DiffComparesWhatThePageWritesByHeadingAndChannel) {
    auto readJson = [&](const char* page, int address) {
        return oneJson(run({"--address", std::to_string(address), "read", page}));
    };
    auto withValue = [](const Json& block, const std::string& key, std::size_t channel,
                        Json value) {
        // A column is an array, of which one channel is replaced and the others are copied. A
        // scalar field is replaced as a whole and the channel is ignored.
        const Json* old = block.find(key);
        if (old->isArray()) {
            Json values = Json::array();
            for (std::size_t ch = 0; ch < old->items().size(); ++ch)
                values.push(ch == channel ? value : old->items()[ch]);
            value = std::move(values);
        }
        return with(block, key, std::move(value));
    };
    auto withRawByte = [](const Json& block, int offset, std::uint8_t byte) {
        // Changes one byte in "_raw" and leaves the named keys alone. The change counts only where
        // no key describes the byte, since the keys are laid over the raw bytes.
        auto raw = *cli::fromHex(block.find("_raw")->text());
        raw[static_cast<std::size_t>(offset)] = byte;
        return with(block, "_raw", Json::string(cli::toHex(raw)));
    };
    const Json pi = readJson("pi", 0), aiAcq = readJson("ai-acq", 0), rtdCal = readJson("rtd-cal", 0),
               ao = readJson("ao", 0), aiCal = readJson("ai-cal", 2);
    struct DiffCase {
        const char* what;
        const char* page;
        int address;
        Json file;
        // Exit 3 stands for a difference and 0 for equality, which the check of "equal" below
        // relies on.
        int exit;
        std::string difference;  // the first difference as JSON, when any
    };
    // Channels are counted from 1 in the output, so index 1 here is reported as channel 2. A byte
    // without a field is reported by its offset in "_raw". Running counts, the module text and
    // columns that the write leaves out must not count as differences.
    const DiffCase cases[] = {
        {"as read", "pi", 0, pi, 0, ""},
        {"a flag", "pi", 0, withValue(pi, "保存数据标志", 1, Json::unsignedInteger(1)), 3,
         R"({"field":"保存数据标志","channel":2,"device":0,"file":1})"},
        {"a count the module keeps counting", "pi", 0,
         withValue(pi, "PI计数", 0, Json::unsignedInteger(4321)), 0, ""},
        {"the module text", "pi", 0, withRawByte(pi, 48, 'X'), 0, ""},
        {"a read-only column that the write leaves out", "ai-acq", 0,
         withValue(aiAcq, "原始值", 3, Json::unsignedInteger(7)), 0, ""},
        {"a float", "ai-acq", 0, withValue(aiAcq, "最大值", 7, Json::floatNumber(21.5f)), 3,
         R"({"field":"最大值","channel":8,"device":20,"file":21.5})"},
        {"a field without a column", "rtd-cal", 0,
         withValue(rtdCal, "_temperature_max", 4, Json::floatNumber(150)), 3,
         R"({"field":"_temperature_max","channel":5,"device":200,"file":150})"},
        {"a reserved byte", "rtd-cal", 0, withRawByte(rtdCal, 101, 9), 3,
         R"({"field":"_raw","offset":101,"device":0,"file":9})"},
        {"a scalar field", "ao", 0, with(ao, "_output_mode", Json::unsignedInteger(0)), 3,
         R"({"field":"_output_mode","device":1,"file":0})"},
        {"a calibration record", "ai-cal", 2, withValue(aiCal, "标准n0", 0, Json::unsignedInteger(1)),
         3, R"({"field":"标准n0","channel":1,"device":10000,"file":1})"},
    };
    sim_.takeReceivedRequests();
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("block.json", c.file.dump());
        const Result r = run({"--address", std::to_string(c.address), "diff", c.page, "block.json"});
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        const Json line = oneJson(r);
        EXPECT_EQ(text(line, "page"), c.page);
        EXPECT_EQ(line.find("equal")->boolean(), c.exit == 0);
        const auto& differences = line.find("differences")->items();
        // Fatal, because the comparison below is meaningful only when both sides agree on whether
        // there is a difference.
        ASSERT_EQ(differences.empty(), c.difference.empty()) << line.dump();
        if (!differences.empty()) EXPECT_EQ(differences[0].dump(), c.difference);
    }
    // Only reads went out.
    for (const Bytes& request : sim_.takeReceivedRequests())
        EXPECT_TRUE(request[4] == 1 || request[4] == 3) << cli::toHex(request);

    // FLASH is compared on its own: a RAM write leaves it equal.
    writeFile("flag.json", withValue(pi, "保存数据标志", 0, Json::unsignedInteger(1)).dump());
    // The write goes to RAM, so the same file then equals the RAM block and still differs from the
    // FLASH block.
    ASSERT_EQ(run({"write", "pi", "flag.json"}).exit, 0);
    EXPECT_EQ(run({"diff", "pi", "flag.json"}).exit, 0);
    const Result flash = run({"diff", "pi", "--flash", "flag.json"});
    EXPECT_EQ(flash.exit, 3);
    EXPECT_EQ(text(oneJson(flash), "memory"), "FLASH");

    // No answer: exit 1 with the outcome.
    const Result failed = run({"--address", "7", "--timeout", "100", "diff", "pi", "flag.json"});
    EXPECT_EQ(failed.exit, 1);
    EXPECT_EQ(text(oneJson(failed), "outcome"), "超时");
}

TEST_F(CliTest, ApplyWritesWhatDiffersReadsItBackAndItsBackupUndoesIt) {
    const auto runHere = [&](std::vector<std::string> args) { return run(args); };
    // Read from the device before anything is changed. It is the reference for the undo at the
    // end.
    const blocks::ParameterFile before = deviceParameterFile(runHere);
    blocks::ParameterFile wanted = before;
    // One value is changed in each of three blocks, so four of the seven pages have to come out as
    // unchanged.
    link::putU16le(wanted.block(PageCode::Ao), 4, 12345);                  // 零点, channel 1
    link::putF32le(wanted.block(PageCode::RtdCalibration), 60, 155.5f);    // temperature max
    link::putU16le(wanted.block(PageCode::Pi), 40, 1);                     // 保存数据标志
    ASSERT_TRUE(blocks::writeParameterFile(dir_ / "plant.par", wanted));

    // A dry run says what it would write and changes nothing.
    Result r = run({"apply", "all", "--dry-run", "plant.par"});
    // A dry run that finds something to write exits 3, as diff does.
    EXPECT_EQ(r.exit, 3) << r.err;
    auto lines = jsonLines(r.out);
    // One line for each of the seven pages that can be written, then a summary.
    ASSERT_EQ(lines.size(), 8u);
    std::vector<std::string> results;
    for (std::size_t k = 0; k < 7; ++k) results.push_back(text(lines[k], "page") + " " + text(lines[k], "result"));
    EXPECT_EQ(results, (std::vector<std::string>{"ai-acq unchanged", "ai-eng unchanged",
                                                 "rtd-cal would write", "rtd-acq unchanged",
                                                 "rtd-eng unchanged", "ao would write",
                                                 "pi would write"}));
    EXPECT_EQ(lines[7].dump(), R"({"dry_run":true,"unchanged":4,"would_write":3,"written":0,"mismatch":0,"failed":0,"backup":null})");
    EXPECT_EQ(link::getU16le(sim_.block(0, 166), 4), 13000);
    // The folder holds just the input file: the dry run made no backup.
    EXPECT_EQ(filesIn(dir_), 1u);

    // The apply: a backup beside the input, three blocks written and verified.
    sim_.takeReceivedRequests();
    r = run({"apply", "all", "plant.par"});
    ASSERT_EQ(r.exit, 0) << r.err;
    lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(text(lines[5], "result"), "written and verified");
    EXPECT_EQ(lines[5].find("differences")->dump(),
              R"([{"field":"零点","channel":1,"device":13000,"file":12345}])");
    EXPECT_EQ(text(lines[7], "written"), "3");
    const std::filesystem::path backup = text(lines[7], "backup");
    // The input was named without a folder, so the backup is too, and both lie in the folder the
    // child ran in.
    EXPECT_EQ(backup.parent_path(), "");
    EXPECT_EQ(backup.filename().string().rfind("plant.backup-", 0), 0u) << backup;
    // The link and the module address are part of the name, so backups of different devices
    // differ. The colon before the port becomes an underscore.
    EXPECT_NE(backup.string().find("Z-127.0.0.1_" + std::to_string(port_) + "-0.par"),
              std::string::npos)
        << backup;
    // 7 reads, then write and read-back of each block that differed.
    EXPECT_EQ(sim_.takeReceivedRequests().size(), 7u + 3u * 2u);
    EXPECT_EQ(link::getU16le(sim_.block(0, 166), 4), 12345);
    EXPECT_EQ(link::getF32le(sim_.block(0, 163), 60), 155.5f);
    EXPECT_EQ(run({"diff", "all", "plant.par"}).exit, 0);

    // Again: nothing to write, no new backup.
    r = run({"apply", "all", "plant.par"});
    EXPECT_EQ(r.exit, 0) << r.err;
    // The summary has "would_write" only in a dry run, so it is absent here.
    EXPECT_EQ(jsonLines(r.out).back().dump(),
              R"({"dry_run":false,"unchanged":7,"written":0,"mismatch":0,"failed":0,"backup":null})");
    // The input and the one backup from before: a run that writes nothing leaves no new file.
    EXPECT_EQ(filesIn(dir_), 2u);

    // The backup undoes it.
    r = run({"apply", "all", backup.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    const auto restoredFile = dir_ / "before.par";
    // The reference is written out only now, so it could not disturb the file counts above.
    ASSERT_TRUE(blocks::writeParameterFile(restoredFile, before));
    EXPECT_EQ(run({"diff", "all", "before.par"}).exit, 0);
    EXPECT_EQ(link::getU16le(sim_.block(0, 166), 4), 13000);
}

TEST_F(CliTest, ApplyOfOneBlockWithFlashBackupAndMismatch) {
    const Json pi = oneJson(run({"read", "pi", "--flash"}));
    // Sets channel 1 of one column and copies the other three channels from the FLASH block read
    // at the start.
    auto piWith = [&](const char* key, std::uint64_t first) {
        Json values = Json::array();
        for (std::size_t ch = 0; ch < 4; ++ch)
            values.push(ch == 0 ? Json::unsignedInteger(first) : pi.find(key)->items()[ch]);
        return with(pi, key, values);
    };
    writeFile("pi.json", piWith("读后清零标志", 1).dump());

    // --flash writes command 4 and reads back with command 3; RAM stays.
    sim_.takeReceivedRequests();
    Result r = run({"apply", "pi", "--flash", "--backup", "saved.json", "pi.json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text(lines[0], "memory"), "FLASH");
    EXPECT_EQ(text(lines[0], "result"), "written and verified");
    EXPECT_EQ(text(lines[1], "backup"), "saved.json");
    std::vector<int> commands;
    for (const Bytes& request : sim_.takeReceivedRequests()) commands.push_back(request[4]);
    // Read, write and read-back, all on FLASH: no RAM command may be among them.
    EXPECT_EQ(commands, (std::vector<int>{3, 4, 3}));
    // Offset 32 holds channel 1 of the flag. It is set in FLASH and still 0 in RAM.
    EXPECT_EQ(link::getU16le(sim_.block(0, 167, true), 32), 1);
    EXPECT_EQ(link::getU16le(sim_.block(0, 167, false), 32), 0);
    // The backup is the block as it was, as read prints it.
    EXPECT_EQ(run({"diff", "pi", "--flash", "saved.json"}).exit, 3);
    EXPECT_EQ(run({"apply", "pi", "--flash", "--backup", "undo.json", "saved.json"}).exit, 0);
    EXPECT_EQ(link::getU16le(sim_.block(0, 167, true), 32), 0);

    // The clear flag goes back to 0 in the module as soon as it has cleared: the read-back
    // does not show what was written.
    writeFile("clear.json", piWith("清零标志", 1).dump());
    r = run({"apply", "pi", "clear.json"});
    // A mismatch has an exit status of its own, 4, apart from the 1 of a failed exchange and the 2
    // of a refused command.
    EXPECT_EQ(r.exit, 4) << r.err;
    lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text(lines[0], "result"), "mismatch");
    EXPECT_EQ(lines[0].find("fields")->dump(),
              R"([{"field":"清零标志","channel":1,"read_back":0,"written":1}])");
    EXPECT_EQ(text(lines[1], "mismatch"), "1");

    // Nothing is sent when the backup cannot be named as asked, nor written when a read fails.
    struct Refusal {
        std::vector<std::string> args;
        int exit;
        const char* message;
    };
    // The second case passes an empty backup name, which is refused rather than treated as absent.
    // In the last one "all" meets a JSON file of one page, where an object of pages is needed.
    const Refusal refusals[] = {
        {{"apply", "pi", "--backup", "pi-backup.par", "pi.json"}, 2, "JSON"},
        {{"apply", "--dry-run", "pi", "--backup", "", "pi.json"}, 2, "--backup"},
        {{"diff", "--dry-run", "pi", "pi.json"}, 2, "belong to apply"},
        {{"apply", "meter", "pi.json"}, 2, "writes no block"},
        {{"apply", "pi"}, 2, "usage"},
        {{"scan", "5-3"}, 2, "address list"},
        {{"scan", "256"}, 2, "address list"},
        {{"--address", "6", "--timeout", "100", "apply", "all", "pi.json"}, 2, "is not a page"},
    };
    sim_.takeReceivedRequests();
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.args[1]);
        r = run(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The refusals come before the link is used, the case with the file of the wrong form
    // included.
    EXPECT_TRUE(sim_.takeReceivedRequests().empty());

    // Address 6 holds only a PI module: "all" cannot read the others, writes nothing, backs up
    // nothing.
    blocks::ParameterFile file;
    ASSERT_TRUE(blocks::writeParameterFile(dir_ / "zero.par", file));
    // Counted after zero.par is written, so that a difference at the end can only be a backup.
    const std::size_t files = filesIn(dir_);
    r = run({"--address", "6", "--timeout", "100", "apply", "all", "zero.par"});
    EXPECT_EQ(r.exit, 1);
    // There is one line, the failed read, and no summary after it.
    EXPECT_EQ(text(oneJson(r), "outcome"), "超时");
    // Command 1 is a read from RAM. A single write among the requests would mean that apply
    // started before it had read all blocks.
    for (const Bytes& request : sim_.takeReceivedRequests()) EXPECT_EQ(request[4], 1);
    EXPECT_EQ(filesIn(dir_), files);
}
