// Listen-only: another master's exchange with the controller, recorded from the simulator,
// played into a pseudo-terminal at the line's pace with gaps, noise and a corrupt answer; the
// listener, which never writes, must find each frame and pair each answer with its request.
#include "link/bus_listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "link/crc16.h"
#include "link/serial_port.h"
#include "link/traffic_rows.h"
#include "link/transaction_engine.h"
#include "sim/simulator.h"
#include "tests/support/line_player.h"

using namespace kestrix::link;
using Bytes = std::vector<std::uint8_t>;
using kestrix::testing::Played;
using kestrix::testing::play;

namespace {

// A start bit, eight data bits and a stop bit: at 9600 baud one character takes 10 / 9600 s, about
// 1042 µs.
constexpr int kBits = 10;  // 8N1

TEST(FrameGap, ThreeAndAHalfCharactersWithAFloorAboveNineteenThousandTwoHundred) {
    struct Case {
        int baud, bits;
        std::int64_t gapUs;
    };
    // The gap is 3.5 characters rounded up to a whole microsecond: 3.5 × 11 / 9600 s is 4010.4 µs
    // and gives 4011. At 38400 baud the same sum would be about 911 µs, so the floor of 1750 µs
    // applies.
    const Case cases[] = {{1200, 10, 29167}, {9600, 10, 3646}, {9600, 11, 4011},
                          {19200, 10, 1823}, {38400, 10, 1750}, {115200, 11, 1750}};
    for (const Case& c : cases)
        EXPECT_EQ(frameGapMicroseconds(c.baud, c.bits), c.gapUs) << c.baud << " " << c.bits;
}

Bytes frame(int address, std::uint8_t block, std::uint8_t command, Bytes data = {},
            std::uint8_t lengthByte = 0) {
    // The length byte goes in as given and is not derived from the data, so a caller with 88 bytes
    // of data has to pass 88 as well.
    return buildFrame(1, address, block, command, lengthByte, data, 0).bytes;
}

// Chunks at given times into the splitter: which frames come out, sound or not.
TEST(FrameSplitter, SplitsByGapAndCrc) {
    const std::int64_t c = characterMicroseconds(9600, kBits);
    const std::int64_t gap = frameGapMicroseconds(9600, kBits);
    const Bytes a = frame(6, 167, 1);
    const Bytes b = frame(6, 167, 2, Bytes(88, 7), 88);
    Bytes corrupt = a;
    // A CRC-16 catches any single flipped bit, so this copy has the length of a sound frame but
    // cannot pass as one.
    corrupt[3] ^= 0x40;
    const Bytes noise{0x55, 0xAA, 0x13};
    auto joined = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Chunk {
        Bytes bytes;
        std::int64_t silenceBeforeUs;  // from the end of the last byte before it
    };
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
        std::vector<std::pair<Bytes, bool>> frames;
    };
    // Frames joined without silence have to be cut apart by their CRC, and a sound frame broken by
    // a pause of 5 gaps has to be put together again. Noise and corrupt frames come out too,
    // marked false.
    const Case cases[] = {
        {"two frames with a gap", {{a, 0}, {b, gap + 10}}, {{a, true}, {b, true}}},
        {"two frames read together", {{joined({a, b}), 0}}, {{a, true}, {b, true}}},
        {"a frame in two pieces across a delay", {{Bytes(a.begin(), a.begin() + 4), 0},
                                                  {Bytes(a.begin() + 4, a.end()), 5 * gap}},
         {{a, true}}},
        {"noise between frames", {{a, 0}, {noise, 3 * gap}, {b, 3 * gap}},
         {{a, true}, {noise, false}, {b, true}}},
        {"a corrupt frame, then a sound one", {{corrupt, 0}, {a, 3 * gap}},
         {{corrupt, false}, {a, true}}},
        {"a corrupt frame and nothing after it", {{corrupt, 0}}, {{corrupt, false}}},
        {"gaps shorter than 3.5 characters join", {{Bytes(a.begin(), a.begin() + 5), 0},
                                                   {Bytes(a.begin() + 5, a.end()), gap - c}},
         {{a, true}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The third argument, 20 gaps, is longer than the longest pause in the cases (5 gaps) and
        // shorter than the final silence of 21 gaps.
        FrameSplitter splitter(gap, c, 20 * gap);
        std::vector<HeardFrame> out;
        std::int64_t t = 1'000'000;
        for (const Chunk& chunk : k.chunks) {
            t += k.chunks.front().bytes.data() == chunk.bytes.data() ? 0 : chunk.silenceBeforeUs;
            t += static_cast<std::int64_t>(chunk.bytes.size()) * c;
            // t is already the end of the chunk's last byte, so its wire time is taken off again:
            // the splitter hears of the silence up to the first byte before it gets the bytes.
            splitter.idle(t - static_cast<std::int64_t>(chunk.bytes.size()) * c, out);
            splitter.feed(chunk.bytes, t, out);
        }
        splitter.idle(t + gap, out);
        // A corrupt last frame has no later chunk to push it out, so it has to appear in one of
        // these two idle calls.
        splitter.idle(t + 21 * gap, out);
        ASSERT_EQ(out.size(), k.frames.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].bytes, k.frames[i].first) << i;
            EXPECT_EQ(out[i].sound, k.frames[i].second) << i;
        }
    }
}

// ---- a recorded exchange played into a pseudo-terminal --------------------------------------

struct ExpectedRow {
    // Either side may be empty: noise has no request, and a request to an absent module has no
    // answer.
    Bytes request, answer;
    std::string_view outcome;
    PageCode page;
};

TEST(BusListener, FindsAnotherMastersFramesAndPairsThem) {
    kestrix::sim::Simulator sim;
    // The dereference needs a request that the simulator answers, so the read for address 200 must
    // not go through here.
    auto answer = [&](const Bytes& request) { return *sim.Answer(request); };
    const Bytes piRead = buildRequest(*findRequest(PageCode::Pi, RequestKind::Read), 1, 6).bytes;
    const Bytes rawRead =
        buildRequest(*findRequest(PageCode::AiCalibration, RequestKind::ReadRawValues), 1, 2).bytes;
    const Bytes aoRead = buildRequest(*findRequest(PageCode::Ao, RequestKind::Read), 1, 4).bytes;
    const Bytes systemRead =
        buildRequest(*findRequest(PageCode::System, RequestKind::ReadSystemInfo), 1, 200).bytes;
    const Bytes piWrite = buildRequest(*findRequest(PageCode::Pi, RequestKind::Write), 1, 6,
                                       Bytes(88, 0))
                              .bytes;
    const Bytes piInit =
        buildRequest(*findRequest(PageCode::Pi, RequestKind::Initialise), 1, 6).bytes;
    // Each answer is taken once: the simulator's raw values move.
    const Bytes piAnswer = answer(piRead), rawAnswer = answer(rawRead),
                writeAnswer = answer(piWrite), initAnswer = answer(piInit);
    Bytes aoCorrupt = answer(aoRead);
    // Byte 20 lies behind the eight-byte head, so the answer can still be matched to its request
    // while its CRC fails.
    aoCorrupt[20] ^= 0x01;
    const Bytes noise{0x55, 0xAA, 0x13};

    // Silence after a frame. Both values exceed the 3646 µs frame gap at 9600 baud, so request and
    // answer are separate frames on the line.
    const int kAnswerUs = 6000, kNextUs = 30000;
    const std::vector<Played> exchange = {
        {piRead, kAnswerUs},    {piAnswer, kNextUs},
        {rawRead, kAnswerUs},   {rawAnswer, kNextUs},
        {aoRead, kAnswerUs},    {aoCorrupt, kNextUs},
        {noise, kNextUs},
        {systemRead, 30000},  // no module at 200: no answer
        {piWrite, kAnswerUs},   {writeAnswer, kNextUs},
        {piInit, kAnswerUs},    {initAnswer, kNextUs},
    };
    const std::vector<ExpectedRow> expected = {
        {piRead, piAnswer, kOutcomeOk, PageCode::Pi},
        {rawRead, rawAnswer, kOutcomeOk, PageCode::AiCalibration},
        {aoRead, aoCorrupt, kOutcomeCrcError, PageCode::Ao},
        {{}, noise, kOutcomeNoise, kUnknownPage},
        {systemRead, {}, kOutcomeNoAnswer, PageCode::System},
        {piWrite, writeAnswer, kOutcomeOk, PageCode::Pi},
        {piInit, initAnswer, kOutcomeOk, PageCode::Pi},
    };

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
    // The pseudo-terminal's far end plays the listener's serial port. The same 9600 baud goes to
    // the listener and the player, since frame gaps are measured against it.
    const int port = openSerialPort(name, SerialParameters{9600, 8, 0, 0});
    ASSERT_GE(port, 0);

    TrafficRing ring(1000);
    BusListener listener;
    listener.start(port, 9600, kBits, ring, 1000);
    play(master, exchange, 9600, kBits);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.stop();

    // Nothing was written to the line.
    std::uint8_t sent[16];
    // Without O_NONBLOCK the read below would wait forever on a quiet line. It now gives -1 or 0
    // when nothing was sent; echo left on in the port would show up here as bytes too.
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    EXPECT_LE(::read(master, sent, sizeof sent), 0);

    std::uint64_t cursor = 0;
    std::vector<TrafficEvent> events;
    ring.readFrom(cursor, events);
    std::vector<TrafficRow> rows;
    // Maps a transaction to its index in rows. The first event of a transaction makes a row and
    // later ones, such as the answer, update it. An index stays valid when push_back moves the
    // rows; a pointer would not.
    std::map<std::uint64_t, std::size_t> byTransaction;
    for (const TrafficEvent& e : events) {
        EXPECT_EQ(e.source, TrafficSource::Heard);
        if (auto it = byTransaction.find(e.transaction); it != byTransaction.end()) {
            applyEvent(rows[it->second], e);
        } else {
            byTransaction[e.transaction] = rows.size();
            rows.push_back(rowFrom(e));
        }
    }
    std::string seen;
    for (const TrafficRow& r : rows)
        seen += std::to_string(r.request.size()) + "/" + std::to_string(r.answer.size()) + " " +
                std::string(r.outcome) + "; ";
    // Fatal on a difference, because the loop below indexes both lists with one counter.
    ASSERT_EQ(rows.size(), expected.size()) << seen;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(seen);
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k].request, expected[k].request);
        EXPECT_EQ(rows[k].answer, expected[k].answer);
        EXPECT_EQ(rows[k].outcome, expected[k].outcome);
        EXPECT_EQ(rows[k].page, expected[k].page);
        EXPECT_TRUE(rows[k].finished);
    }
    // The answer of the first request came about its wire time plus the silence after it.
    const auto rtt = rows[0].roundTripUs();
    // The check is loose on purpose of timing: it needs a round trip to exist and to be positive,
    // not an exact duration that thread scheduling would shift.
    ASSERT_TRUE(rtt);
    EXPECT_GT(*rtt, 0);
    ::close(port);
    ::close(master);
}

}  // namespace
