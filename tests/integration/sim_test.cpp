// The simulator seen from a client built on link/: plain sockets and a termios-opened
// pseudo-terminal, the frames of the request table.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blocks/block_layout.h"
#include "blocks/calibration.h"
#include "link/bytes.h"
#include "link/crc16.h"
#include "link/frame.h"
#include "sim/simulator.h"

using namespace kestrix;
using link::PageCode;
using link::RequestKind;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int kAnswerWaitMs = 5000;  // bound on waiting for bytes that must come
constexpr int kQuietMs = 300;        // how long "nothing more" is watched for

// A client of one transport: sends serial-form requests, returns what arrives.
class Client {
  public:
    // Each client owns its descriptor, so destroying one closes its end. Tests use this to drop a
    // connection or to close the device between rounds.
    virtual ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    virtual bool tcp() const = 0;
    // Requests are built in serial form with their CRC. Over TCP toNetworkForm converts them
    // first, so the tests can use the same request for both transports.
    void send(const Bytes& request) {
        const Bytes wire = tcp() ? link::toNetworkForm(request) : request;
        sendRaw(wire);
    }
    // Sends bytes exactly as given, which lets a test send part of a request or several at once.
    // The loop is needed because write may take only part of the buffer. The fatal assertion
    // leaves just this function, so a caller goes on after a failed write.
    void sendRaw(std::span<const std::uint8_t> wire) {
        std::size_t done = 0;
        while (done < wire.size()) {
            const ssize_t n = write(fd_, wire.data() + done, wire.size() - done);
            ASSERT_GT(n, 0) << "write failed";
            done += static_cast<std::size_t>(n);
        }
    }
    // Up to `n` bytes, waiting at most `waitMs` for each next byte; stops early at end of file.
    Bytes readBytes(std::size_t n, int waitMs = kAnswerWaitMs) {
        // eof_ describes the latest read only, so a test must ask eof() before it reads again.
        Bytes out;
        eof_ = false;
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            // A timeout ends the read with whatever has arrived and leaves eof_ false. The wait
            // starts afresh after each chunk, so a slow but steady answer may take longer than
            // waitMs in total.
            if (poll(&p, 1, waitMs) <= 0) break;
            std::uint8_t buf[512];
            // Asks for no more than is still wanted. Surplus bytes stay queued for the next read,
            // where a test can notice them.
            const ssize_t got = read(fd_, buf, std::min(sizeof buf, n - out.size()));
            // End of file and a read error are treated alike: both set eof_ and return the bytes
            // collected so far.
            if (got <= 0) {
                eof_ = true;
                break;
            }
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    // Everything that arrives until the line has been quiet for kQuietMs.
    Bytes readUntilQuiet() { return readBytes(100000, kQuietMs); }
    // The wire length of an answer of `length` serial bytes.
    std::size_t wireLength(int length) const {
        // TCP drops the two CRC bytes and adds a six-byte prefix: a 98-byte serial answer is 98 -
        // 2 + 6 = 102 bytes on the wire.
        return static_cast<std::size_t>(tcp() ? length - link::kCrcLength + 6 : length);
    }
    // One exchange; the answer in serial form for the pty, prefix stripped for TCP.
    Bytes Exchange(const Bytes& request, int expectedLength) {
        // Sends, waits for the full wire length and strips the TCP prefix, so that the header
        // bytes have the same indexes on both transports. A missing or short answer comes back
        // short, so callers check the size. Surplus bytes are not read here.
        send(request);
        Bytes wire = readBytes(wireLength(expectedLength));
        if (tcp() && wire.size() >= 6) wire.erase(wire.begin(), wire.begin() + 6);
        return wire;
    }
    // The length an exchange returns for an answer of `length` serial bytes.
    std::size_t exchangeLength(int length) const {
        // Only the CRC makes the difference once the prefix is gone: 98 serial bytes give 96 over
        // TCP and 98 on the pseudo-terminal.
        return static_cast<std::size_t>(tcp() ? length - link::kCrcLength : length);
    }
    bool eof() const { return eof_; }

  protected:
    // Stays -1 until a derived constructor opens its transport; the destructor relies on that to
    // skip the close.
    int fd_ = -1;
    bool eof_ = false;
};

class TcpClient : public Client {
  public:
    // Connects to the loopback address. A failure is recorded with EXPECT because a fatal
    // assertion cannot return from a constructor, so the test runs on and fails again at its first
    // exchange.
    explicit TcpClient(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    bool tcp() const override { return true; }
};

class PtyClient : public Client {
  public:
    // Opens the terminal side of the pair. O_NOCTTY keeps it from becoming the controlling
    // terminal of the test process.
    explicit PtyClient(const std::string& device) {
        fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << device;
        termios t{};
        tcgetattr(fd_, &t);
        // Raw mode is essential: with the usual line settings the terminal layer would echo,
        // buffer by line and translate some byte values, which would damage binary frames.
        cfmakeraw(&t);
        cfsetspeed(&t, B9600);
        tcsetattr(fd_, TCSANOW, &t);
        // Discards bytes left from before this client, so that the first read starts at the
        // beginning of an answer.
        tcflush(fd_, TCIOFLUSH);
    }
    bool tcp() const override { return false; }
};

// Builds a serial-form request from the request table. Empty data becomes zeros of the length the
// row asks for; other data is passed on as given. The page and kind must have a row, since the
// result of the lookup is used at once.
Bytes Request(PageCode page, RequestKind kind, int address, Bytes data = {}, bool flash = false,
              int station = 1) {
    const link::RequestRow* tableRow = link::findRequest(page, kind);
    if (data.empty()) data.resize(static_cast<std::size_t>(tableRow->dataLength), 0);
    return link::buildRequest(*tableRow, station, address, data, flash).bytes;
}

// Where the default map answers each page.
int addressFor(PageCode page) {
    switch (page) {
        case PageCode::System:
        case PageCode::PowerMeter:
            return 255;
        case PageCode::AiCalibration:
            return 2;
        case PageCode::AoCalibration:
            return 5;
        // Address 0 answers the acquisition pages of several module types, so one address serves
        // blocks as different as PI and RTD.
        default:
            return 0;
    }
}

// Answer data of an exchange (bytes 8 on, the CRC left off where there is one).
Bytes dataOf(const Bytes& answer, bool tcp) {
    // An answer too short for the eight header bytes yields no data, which then fails the caller's
    // size check.
    if (answer.size() < 8) return {};
    // Both transports give the same data: 98 - 8 - 2 = 88 bytes on the pseudo-terminal and 96 - 8
    // = 88 over TCP.
    return Bytes(answer.begin() + 8, answer.end() - (tcp ? 0 : 2));
}

// The test parameter: each TEST_P below runs once for each transport.
enum class Transport { Tcp, Pty };

// Gives each test a fresh simulator that listens on both transports, and one client on the
// transport under test. Both endpoints are opened every time; connect() picks the one to use and
// can be called again after a dropped connection.
class SimTest : public ::testing::TestWithParam<Transport> {
  protected:
    void SetUp() override { start(); }
    // Also called by a test that needs a simulator with a fixed station number. The new client
    // replaces the one SetUp made, which was bound to the earlier simulator.
    void start(std::optional<int> station = {}) {
        sim_ = std::make_unique<sim::Simulator>(sim::ModuleMap::defaultMap(), station);
        port_ = sim_->listenTcp();
        device_ = sim_->openPty();
        client_ = connect();
    }
    std::unique_ptr<Client> connect() {
        if (GetParam() == Transport::Tcp) return std::make_unique<TcpClient>(port_);
        return std::make_unique<PtyClient>(device_);
    }
    bool tcp() const { return GetParam() == Transport::Tcp; }
    // Checks that the line still serves: a system read gets its whole answer.
    void expectServed() {
        // A fault must not leave the line out of step. Leftover bytes alone could still fill this
        // length, so tests that care about them also read until the line is quiet.
        const Bytes a =
            client_->Exchange(Request(PageCode::System, RequestKind::ReadSystemInfo, 255), 22);
        EXPECT_EQ(a.size(), client_->exchangeLength(22));
    }

    // Members are destroyed in reverse order, so the client closes its descriptor before the
    // simulator goes.
    std::unique_ptr<sim::Simulator> sim_;
    std::uint16_t port_ = 0;
    std::string device_;
    std::unique_ptr<Client> client_;
};

// The generator gives the runs readable names ending in Tcp or Pty in place of a number.
INSTANTIATE_TEST_SUITE_P(Transports, SimTest, ::testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& param) {
                             return param.param == Transport::Tcp ? "Tcp" : "Pty";
                         });

TEST_P(SimTest, EveryRequestOfTheTableGetsItsAnswerLength) {
    for (const link::RequestRow& tableRow : link::requestTable()) {
        for (const bool flash : {false, true}) {
            // A row whose two commands are equal has no separate FLASH form, so its second pass
            // would only repeat the first.
            if (flash && tableRow.flashCommand == tableRow.command) continue;
            const int address = addressFor(tableRow.page);
            SCOPED_TRACE(std::string(link::pageCodeName(tableRow.page)) + " kind " +
                         std::to_string(static_cast<int>(tableRow.kind)) + (flash ? " flash" : ""));
            Bytes data(static_cast<std::size_t>(tableRow.dataLength), 0);
            // Other kinds are sent with zeros. A write takes the current contents of the addressed
            // memory, so that it does not overwrite the module with zeros before later rows are
            // tried.
            if (tableRow.kind == RequestKind::Write) {  // write back what the module holds
                const Bytes block = sim_->block(address, tableRow.blockCode, flash);
                std::copy_n(block.begin(), data.size(), data.begin());
            }
            client_->send(link::buildRequest(tableRow, 1, address, data, flash).bytes);
            const Bytes wire = client_->readBytes(client_->wireLength(tableRow.expectedAnswerLength));
            ASSERT_EQ(wire.size(), client_->wireLength(tableRow.expectedAnswerLength));
            const std::size_t head = tcp() ? 6 : 0;
            if (tcp()) {
                // Byte 5 of the prefix is the low byte of the length that follows it. For a
                // 266-byte answer that is 264, and 264 & 0xFF is 8, so the mask matters for the
                // long blocks.
                EXPECT_EQ(wire[5], (tableRow.expectedAnswerLength - 2) & 0xFF);
            } else {
                EXPECT_TRUE(link::answerIsSound(wire));
            }
            // The answer header repeats the function code, address and block code at indexes 1 to
            // 3, after the station at index 0.
            EXPECT_EQ(wire[head + 1], link::kFunctionCode);
            EXPECT_EQ(wire[head + 2], address);
            EXPECT_EQ(wire[head + 3], tableRow.blockCode);
        }
    }
    // Catches surplus bytes after the last answer, which no later read in the loop would reveal.
    EXPECT_TRUE(client_->readUntilQuiet().empty());
}

// Blocks 161 and 166: the same request, answered by the mode of the address.
TEST_P(SimTest, AnswerModeOfTheAddressDecidesBlocks161And166) {
    struct Case {
        int address, block, command, length;
    };
    // Each row is address, block, command and serial answer length. With command 3, block 161
    // gives 210 bytes at address 1 but 266 at address 2, so the client cannot tell the length from
    // the block and command alone.
    const Case cases[] = {
        {1, 161, 1, 210}, {2, 161, 1, 26},  {1, 161, 3, 210}, {2, 161, 3, 266},
        {4, 166, 3, 134}, {5, 166, 3, 138}, {5, 166, 1, 134}, {0, 161, 3, 210},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("address " + std::to_string(c.address) + " block " + std::to_string(c.block) +
                     " command " + std::to_string(c.command));
        // The frame is built directly from block and command instead of being looked up by page
        // and kind, because the same pair is sent to addresses that answer differently.
        const Bytes request =
            link::buildFrame(1, c.address, static_cast<std::uint8_t>(c.block),
                             static_cast<std::uint8_t>(c.command), 0, {}, c.length)
                .bytes;
        EXPECT_EQ(client_->Exchange(request, c.length).size(), client_->exchangeLength(c.length));
    }
}

TEST_P(SimTest, AnswerDataLieWhereTheLayoutsSay) {
    // System information: the 8-character version at offset 4.
    Bytes a = client_->Exchange(Request(PageCode::System, RequestKind::ReadSystemInfo, 255), 22);
    Bytes d = dataOf(a, tcp());
    ASSERT_EQ(d.size(), static_cast<std::size_t>(blocks::kSystemInfoBlockSize));
    // The 22-byte answer carries 12 data bytes, and the version runs from offset 4 to their end,
    // which leaves exactly eight characters.
    EXPECT_EQ(std::string(d.begin() + blocks::kSystemInfoVersionOffset, d.end()), "RTU-1.53");

    // Module texts in GBK; the RTD text fills its 24-byte field without a NUL.
    struct TextCase {
        const blocks::PageLayout* layout;
        std::string joined;
    };
    const TextCase texts[] = {
        {&blocks::piLayout(),
         "\xC2\xF6\xB3\xE5\xCA\xE4\xC8\xEB\xC4\xA3\xBF\xE9\xCB\xC4\xCD\xA8\xB5\xC0 V1.1"},
        {&blocks::rtdAcquisitionLayout(),
         "\xC8\xC8\xB5\xE7\xD7\xE8\xCE\xC2\xB6\xC8\xB2\xC9\xBC\xAF\xC4\xA3\xBF\xE9RTD-05"
         "\xCE\xE5\xCD\xA8\xB5\xC0 V1.3"},
        {&blocks::aiAcquisitionLayout(),
         "\xC4\xA3\xC4\xE2\xC1\xBF\xCA\xE4\xC8\xEB\xC4\xA3\xBF\xE9\xB0\xCB\xCD\xA8\xB5\xC0 V2.1"},
    };
    for (const TextCase& t : texts) {
        const link::RequestRow* tableRow = link::findRequest(t.layout->pageCode, RequestKind::Read);
        a = client_->Exchange(link::buildRequest(*tableRow, 1, 0).bytes, tableRow->expectedAnswerLength);
        d = dataOf(a, tcp());
        ASSERT_EQ(d.size(), static_cast<std::size_t>(t.layout->blockSize));
        // The comparison is made on raw GBK bytes, so no text conversion can hide a wrong byte or
        // a field boundary that was missed.
        EXPECT_EQ(blocks::joinedModuleTexts(d, *t.layout), t.joined) << t.layout->cliName;
    }

    // AI acquisition: current values near the channels' live inputs (4 mA plus 2 mA a channel).
    const blocks::PageLayout& ai = blocks::aiAcquisitionLayout();
    a = client_->Exchange(Request(PageCode::AiAcquisition, RequestKind::Read, 0), 210);
    d = dataOf(a, tcp());
    ASSERT_EQ(d.size(), static_cast<std::size_t>(ai.blockSize));
    for (int k = 0; k < ai.channels; ++k) {
        // The tolerance leaves room for the movement of the live value: the third channel, k = 2,
        // is expected at 8.0 mA and passes between 7.4 and 8.6.
        EXPECT_NEAR(link::getF32le(d, ai.columns[5].fieldOffset(k)), 4.0 + 2.0 * k, 0.6);
    }

    // Power meter: the phase-loss mask and the lost phase's values.
    sim_->setPhaseLossMask(5);
    a = client_->Exchange(Request(PageCode::PowerMeter, RequestKind::ReadMeterValues, 255), 138);
    d = dataOf(a, tcp());
    ASSERT_EQ(d.size(), blocks::calibration::kMeterRecordBytes);
    EXPECT_EQ(link::getI32le(d, blocks::calibration::kMeterPhaseLossOffset), 5);
    EXPECT_EQ(link::getF32le(d, 0), 0.0f);          // current A: lost
    EXPECT_NEAR(link::getF32le(d, 4), 5.1, 0.1);    // current B
    EXPECT_NEAR(link::getF32le(d, 36), 50.0, 0.1);  // frequency
}

TEST_P(SimTest, WritesPersistWithRamAndFlashApartAndInitialiseRestores) {
    const blocks::PageLayout& pi = blocks::piLayout();
    const blocks::Column& saveFlag = pi.columns[4];  // "保存数据标志": no behaviour of its own
    const Bytes factory = sim_->block(0, pi.blockCode);
    // Starts from the block held in the chosen memory and changes only the flag column, so the
    // other settings are written back as they were.
    auto write = [&](bool flash, std::uint16_t base) {
        Bytes block = sim_->block(0, pi.blockCode, flash);
        for (int k = 0; k < pi.channels; ++k)
            link::putU16le(block, saveFlag.fieldOffset(k), static_cast<std::uint16_t>(base + k));
        const Bytes a =
            client_->Exchange(Request(PageCode::Pi, RequestKind::Write, 0, block, flash), 10);
        EXPECT_EQ(a.size(), client_->exchangeLength(10));
    };
    auto readFlags = [&](bool flash) {
        const Bytes d = dataOf(
            client_->Exchange(Request(PageCode::Pi, RequestKind::Read, 0, {}, flash), 98), tcp());
        std::vector<int> flags;
        // The size test in the loop condition guards the field access. An answer of the wrong size
        // gives an empty list, which fails the comparison instead of reading past the data.
        for (int k = 0; k < pi.channels && d.size() == 88u; ++k)
            flags.push_back(link::getU16le(d, saveFlag.fieldOffset(k)));
        return flags;
    };
    // RAM gets 1 to 4 and FLASH 9 to 12. Both are written before either is read, so a write that
    // reached the wrong memory would show in one of the two lists.
    write(false, 1);
    write(true, 9);
    EXPECT_EQ(readFlags(false), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(readFlags(true), (std::vector<int>{9, 10, 11, 12}));
    EXPECT_EQ(link::getU16le(sim_->block(0, pi.blockCode, true), saveFlag.fieldOffset(0)), 9);

    EXPECT_EQ(client_->Exchange(Request(PageCode::Pi, RequestKind::Initialise, 0), 10).size(),
              client_->exchangeLength(10));
    EXPECT_EQ(readFlags(false), (std::vector<int>{0, 0, 0, 0}));
    // The factory copy was taken from RAM before the writes. Comparing FLASH with it shows that
    // initialising restores that memory too, in every byte and not just in the flags.
    EXPECT_EQ(sim_->block(0, pi.blockCode, true), factory);

    // The AI calibration block goes to FLASH with length byte 0 and comes back whole.
    const Bytes before = sim_->calibrationBlock(2, 161);
    Bytes block(blocks::calibration::kAiBlockBytes);
    // Since 7 is odd, i * 7 modulo 256 takes each byte value once over the 256 bytes. A shifted,
    // repeated or cut block therefore cannot compare equal.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(
        client_
            ->Exchange(Request(PageCode::AiCalibration, RequestKind::WriteFlashBlock, 2, block), 10)
            .size(),
        client_->exchangeLength(10));
    Bytes a =
        client_->Exchange(Request(PageCode::AiCalibration, RequestKind::ReadFlashBlock, 2), 266);
    EXPECT_EQ(dataOf(a, tcp()), block);
    // The acknowledgement is not checked but must still be read, or it would be taken for the
    // start of the next answer.
    client_->Exchange(Request(PageCode::AiCalibration, RequestKind::Initialise, 2), 10);
    a = client_->Exchange(Request(PageCode::AiCalibration, RequestKind::ReadFlashBlock, 2), 266);
    EXPECT_EQ(dataOf(a, tcp()), before);
}

TEST_P(SimTest, CalibrationRequestsHavePlausibleEffects) {
    namespace cal = blocks::calibration;
    // AI raw values near the raw points of the calibration block, lower then upper.
    const Bytes calBlock = sim_->calibrationBlock(2, 161);
    for (const bool upper : {false, true}) {
        sim_->setAiInputPoint(upper ? sim::AiInputPoint::Upper : sim::AiInputPoint::Lower);
        const Bytes d = dataOf(
            client_->Exchange(Request(PageCode::AiCalibration, RequestKind::ReadRawValues, 2), 26),
            tcp());
        ASSERT_EQ(d.size(), cal::RawSampleRing::kSampleBytes);
        for (int k = 0; k < cal::kAiChannels; ++k) {
            // Each channel's calibration record holds the lower raw point at offset 8 and the
            // upper one at offset 10. The raw sample packs its channels two bytes apart.
            const double point =
                link::getU16le(calBlock, k * cal::kAiRecordBytes + (upper ? 10 : 8));
            EXPECT_NEAR(link::getU16le(d, 2 * k), point, 10.0) << "channel " << k + 1;
        }
    }

    // AO raw outputs are stored.
    const Bytes raw = {0xE8, 0xFD, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF};
    client_->Exchange(Request(PageCode::AoCalibration, RequestKind::WriteRawValues, 5, raw), 10);
    // Values are little-endian: the bytes E8 FD are 0xFDE8, which is 65000. The last pair checks
    // that the top of the 16-bit range survives.
    EXPECT_EQ(sim_->aoRawOutputs(5), (std::vector<std::uint16_t>{65000, 0x0201, 0x0403, 65535}));

    // The meter reports what it was calibrated with.
    Bytes uip(36);
    const float refs[9] = {1.5f, 2.5f, 3.5f, 230.0f, 231.0f, 232.0f, 300.0f, 500.0f, 700.0f};
    for (int i = 0; i < 9; ++i) link::putF32le(uip, 4 * static_cast<std::size_t>(i), refs[i]);
    client_->Exchange(Request(PageCode::PowerMeter, RequestKind::CalibrateUip, 255, uip), 10);
    Bytes pf(12);
    for (int i = 0; i < 3; ++i) link::putF32le(pf, 4 * static_cast<std::size_t>(i), 0.9f);
    client_->Exchange(Request(PageCode::PowerMeter, RequestKind::CalibratePowerFactor, 255, pf),
                      10);
    const Bytes d = dataOf(
        client_->Exchange(Request(PageCode::PowerMeter, RequestKind::ReadMeterValues, 255), 138),
        tcp());
    ASSERT_EQ(d.size(), cal::kMeterRecordBytes);
    const std::size_t at[9] = {0, 4, 8, 12, 16, 20, 48, 52, 56};  // I, U, P of phases A..C
    // The tolerance is one percent of each reference, so 230 V may be off by 2.3 V but 1.5 A by
    // only 0.015 A.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(link::getF32le(d, at[i]), refs[i], refs[i] * 0.01);
    // The power factor has to come back practically unchanged; the margin only covers the
    // difference between 0.9 as a float and as a double.
    for (std::size_t off : {84u, 88u, 92u}) EXPECT_NEAR(link::getF32le(d, off), 0.9, 1e-6);
}

TEST_P(SimTest, LiveValuesMove) {
    const blocks::PageLayout& pi = blocks::piLayout();
    auto total = [&] {
        const Bytes d =
            dataOf(client_->Exchange(Request(PageCode::Pi, RequestKind::Read, 0), 98), tcp());
        return d.size() == 88u ? link::getU32le(d, pi.columns[1].fieldOffset(2)) : 0u;
    };
    const std::uint32_t first = total();
    // At 10 counts a second, 400 ms is worth about four counts, enough for the total to rise even
    // if the timing is a little off.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // channel 3 counts 10 a second
    EXPECT_GT(total(), first);
}

TEST_P(SimTest, FaultsShowAsTheyShould) {
    const Bytes request = Request(PageCode::Pi, RequestKind::Read, 0);
    const std::size_t whole = client_->wireLength(98);
    auto& s = sim_->faultSettings();
    // One second is longer than the 100 ms in which nothing may arrive, and well inside the five
    // seconds allowed for the answer itself.
    s.lateMs = 1000;
    s.truncateBytes = 5;
    s.extraBytes = 7;

    // The steps below share one connection and count on an injected fault affecting just the next
    // answer, so each step reads its answer to the end before the next fault is set.
    sim_->injectFault(sim::Fault::CorruptCrc);
    client_->send(request);
    Bytes wire = client_->readBytes(whole);
    ASSERT_EQ(wire.size(), whole);
    // The damage can be seen only on the serial form; over TCP there is no CRC, so the length is
    // all that is checked.
    if (!tcp()) {
        EXPECT_FALSE(link::answerIsSound(wire));
    }

    sim_->injectFault(sim::Fault::Truncate);
    client_->send(request);
    // Reading until quiet fits a short answer: it returns 93 serial or 97 TCP bytes after 300 ms,
    // where waiting for the whole length would take the full five seconds.
    EXPECT_EQ(client_->readUntilQuiet().size(), whole - 5);

    sim_->injectFault(sim::Fault::ExtraBytes);
    client_->send(request);
    // The seven surplus bytes are read as well, or they would stand in front of the next answer.
    // The frame before them must still be sound by itself.
    wire = client_->readBytes(whole + 7);
    EXPECT_EQ(wire.size(), whole + 7);
    if (!tcp()) {
        EXPECT_TRUE(link::answerIsSound(std::span(wire).first(whole)));
    }

    sim_->injectFault(sim::Fault::Silence);
    client_->send(request);
    EXPECT_TRUE(client_->readUntilQuiet().empty());

    sim_->injectFault(sim::Fault::Late);
    client_->send(request);
    EXPECT_TRUE(client_->readBytes(1, 100).empty());  // nothing yet
    // The short wait above took no bytes, so the late answer can still be read whole from its
    // first byte.
    EXPECT_EQ(client_->readBytes(whole).size(), whole);

    // Unlike an injected fault, a probability of 1.0 stays in force for every request, so it must
    // go back to 0 before the line is expected to answer again.
    sim_->setFaultProbability(sim::Fault::Silence, 1.0);
    client_->send(request);
    EXPECT_TRUE(client_->readUntilQuiet().empty());
    sim_->setFaultProbability(sim::Fault::Silence, 0.0);

    sim_->injectFault(sim::Fault::DropConnection);
    client_->send(request);
    wire = client_->readUntilQuiet();
    EXPECT_TRUE(wire.empty());
    // Only TCP has a connection to lose: the client sees end of file and has to connect again. The
    // pseudo-terminal client keeps its open device.
    if (tcp()) {
        EXPECT_TRUE(client_->eof());
        client_ = connect();
    }
    expectServed();
}

TEST_P(SimTest, SilentCasesThenTheNextRequestIsServed) {
    // The simulator from SetUp is destroyed first, then start() builds one that answers as station
    // 5 only.
    sim_.reset();
    start(5);
    struct Case {
        const char* name;
        Bytes request;
        bool serialOnly;
    };
    Bytes badCrc = Request(PageCode::Pi, RequestKind::Read, 0, {}, false, 5);
    // The CRC is at the end of the frame, so flipping one bit of the last byte leaves everything
    // else valid.
    badCrc.back() ^= 0x01;
    // Each request is wrong in a single respect, so the silence can be put down to the reason in
    // its name.
    const Case cases[] = {
        {"wrong CRC", badCrc, true},
        {"other station", Request(PageCode::Pi, RequestKind::Read, 0, {}, false, 6), false},
        {"no module at 77", Request(PageCode::Pi, RequestKind::Read, 77, {}, false, 5), false},
        {"block the module lacks", Request(PageCode::Pi, RequestKind::Read, 1, {}, false, 5),
         false},
        {"meter at an AI module",
         Request(PageCode::PowerMeter, RequestKind::ReadMeterValues, 2, {}, false, 5), false},
    };
    for (const Case& c : cases) {
        if (c.serialOnly && tcp()) continue;  // the TCP form carries no CRC
        SCOPED_TRACE(c.name);
        // Sent without waiting for the quiet time. An unwanted answer would arrive ahead of the
        // next one and show up in its length or header, which is quicker than watching the line in
        // every case.
        client_->send(c.request);
        // The next exchange gets exactly its own answer: nothing came for the silent request.
        const Bytes a =
            client_->Exchange(Request(PageCode::Pi, RequestKind::Read, 0, {}, false, 5), 98);
        ASSERT_EQ(a.size(), client_->exchangeLength(98));
        EXPECT_EQ(a[0], 5);
        EXPECT_EQ(a[2], 0);
        EXPECT_EQ(a[3], 167);
    }
    EXPECT_TRUE(client_->readUntilQuiet().empty());
}

TEST_P(SimTest, SplitAndCoalescedRequestsAreFramed) {
    // The AI calibration FLASH write: 266 bytes with length byte 0 (270 on TCP, prefix 8).
    const Bytes write =
        Request(PageCode::AiCalibration, RequestKind::WriteFlashBlock, 2, Bytes(256, 0x5A));
    const Bytes wire = tcp() ? link::toNetworkForm(write) : write;
    // The cuts fall inside the TCP prefix, before its length byte at index 5, around the end of
    // the eight-byte serial header, within the data and just before the last byte.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{5}, std::size_t{7}, std::size_t{8},
                                  std::size_t{9}, std::size_t{100}, wire.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        client_->sendRaw(std::span(wire).first(cut));
        // The pause makes it likely that the simulator reads the two parts separately; without it
        // they could arrive together and the split would go untested.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        client_->sendRaw(std::span(wire).subspan(cut));
        EXPECT_EQ(client_->readBytes(client_->wireLength(10)).size(), client_->wireLength(10));
    }
    // Three requests in one write: three answers in order.
    Bytes three;
    const Bytes parts[] = {Request(PageCode::System, RequestKind::ReadSystemInfo, 255), write,
                           Request(PageCode::Pi, RequestKind::Read, 0)};
    for (const Bytes& p : parts) {
        const Bytes w = tcp() ? link::toNetworkForm(p) : p;
        three.insert(three.end(), w.begin(), w.end());
    }
    client_->sendRaw(three);
    // The three answers total 22 + 10 + 98 = 130 bytes on the serial line and 26 + 14 + 102 = 142
    // over TCP.
    const std::size_t total =
        client_->wireLength(22) + client_->wireLength(10) + client_->wireLength(98);
    const Bytes answers = client_->readBytes(total);
    ASSERT_EQ(answers.size(), total);
    const std::size_t h = tcp() ? 6 : 0;
    // The block codes 1, 161 and 167 prove the order. Each sits three bytes into its answer, after
    // the prefix if there is one: over TCP at indexes 9, 35 and 49.
    EXPECT_EQ(answers[h + 3], 1);
    EXPECT_EQ(answers[client_->wireLength(22) + h + 3], 161);
    EXPECT_EQ(answers[client_->wireLength(22) + client_->wireLength(10) + h + 3], 167);
    EXPECT_EQ(sim_->calibrationBlock(2, 161), Bytes(256, 0x5A));
}

TEST(SimTcp, ClientsAreServedOneAfterAnother) {
    sim::Simulator sim;
    const std::uint16_t port = sim.listenTcp();
    const Bytes request = Request(PageCode::System, RequestKind::ReadSystemInfo, 255);
    auto first = std::make_unique<TcpClient>(port);
    ASSERT_EQ(first->Exchange(request, 22).size(), 20u);
    // The connect succeeds although the simulator is busy, because the kernel completes it in the
    // listen queue. The request sent next waits in the socket buffer.
    TcpClient second(port);  // waits while the first is served
    second.send(request);
    const Bytes half = link::toNetworkForm(request);
    // Nine bytes are the six-byte prefix and three bytes of the frame. The simulator must drop
    // this fragment with its connection and not join it to the second client's request.
    first->sendRaw(std::span(half).first(9));  // half a request, then gone
    first.reset();
    // Read raw, so the prefix is included: 22 - 2 + 6 = 26 bytes. Exchange strips it, hence 20 on
    // the next line.
    EXPECT_EQ(second.readBytes(26).size(), 26u);
    EXPECT_EQ(second.Exchange(request, 22).size(), 20u);
    sim.stop();
}

TEST(SimPty, ClientMayCloseAndReopenTheDevice) {
    sim::Simulator sim;
    const std::string device = sim.openPty(115200);
    const Bytes request = Request(PageCode::System, RequestKind::ReadSystemInfo, 255);
    for (int round = 0; round < 3; ++round) {
        // The client lives for one round, so its destructor closes the device before the next
        // round opens it again.
        PtyClient client(device);
        const Bytes a = client.Exchange(request, 22);
        ASSERT_EQ(a.size(), 22u) << "round " << round;
        EXPECT_TRUE(link::answerIsSound(a));
    }
    // The record holds each request once, in order and byte for byte, so reopening neither lost
    // nor repeated one.
    EXPECT_EQ(sim.takeReceivedRequests(), (std::vector<Bytes>(3, request)));
}

TEST(SimStop, StopsPromptlyWhileALateAnswerWaits) {
    sim::Simulator sim;
    const std::uint16_t port = sim.listenTcp();
    const std::string device = sim.openPty();
    sim.faultSettings().lateMs = 600000;
    sim.setFaultProbability(sim::Fault::Late, 1.0);
    TcpClient tcp(port);
    PtyClient pty(device);
    tcp.send(Request(PageCode::System, RequestKind::ReadSystemInfo, 255));
    pty.send(Request(PageCode::System, RequestKind::ReadSystemInfo, 255));
    // Gives both transports time to take their request and begin the long wait, so that stop() is
    // tried against waiting workers and not idle ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.stop();  // must return: the ten-minute wait is woken
    // A request counts as received even though its answer was never sent, and the record can still
    // be read after stop().
    EXPECT_EQ(sim.takeReceivedRequests().size(), 2u);
}

TEST(SimModuleMap, ParsesSlotsAndRejectsBadLines) {
    std::string error;
    const auto map = sim::ModuleMap::parse(
        "# demo\n7 ai calibration\n8 PI # pulses\n\n255 controller\n", &error);
    ASSERT_TRUE(map) << error;
    // The comment line and the empty line add no module, which leaves the three slots.
    ASSERT_EQ(map->modules.size(), 3u);
    EXPECT_EQ(map->find(7)->mode, sim::AnswerMode::Calibration);
    EXPECT_EQ(map->find(8)->type, sim::ModuleType::Pi);
    // The description is the normal form: comments are gone, type names are in lower case and a
    // mode appears only where it was given as calibration.
    EXPECT_EQ(map->describe(), "7 ai calibration\n8 pi\n255 controller\n");

    // In order: address above 255, address not a number, missing type, unknown type, unknown mode,
    // the same address twice, and a surplus word.
    for (const char* bad : {"256 ai", "x ai", "3", "3 dsp", "3 ai sometimes", "3 ai\n3 ao",
                            "3 ai calibration extra"}) {
        // Cleared each time, so that a message left by the previous line cannot pass for this
        // one's.
        error.clear();
        EXPECT_FALSE(sim::ModuleMap::parse(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // Parsing a description and describing the result must give the same text, so the output of
    // describe() can serve as input again.
    EXPECT_EQ(sim::ModuleMap::parse(sim::ModuleMap::defaultMap().describe(), &error)->describe(),
              sim::ModuleMap::defaultMap().describe());
}

}  // namespace
