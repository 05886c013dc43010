/*
 * Checks the traffic log at two levels: single events are turned into tab-separated lines by
 * TrafficLineMaker, and finished lines are written by TrafficLog into a set of files bounded in
 * size and number. The line tests feed hand-built events and compare the whole text, so they pin
 * the time zone first, because times are printed as local time. The file tests each work in a
 * fresh directory and read the results back from disk.
 */
#include "link/traffic_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/transaction_engine.h"

using namespace kestrix::link;
namespace fs = std::filesystem;

namespace {


// Sets TZ for one scope and puts the earlier state back at its end. The environment belongs to the
// whole process, so no other thread may use it meanwhile; tzset makes the C library take up each
// change.
class LocalZone {
public:
    explicit LocalZone(const char* tz) {
        // Copied into a string, since the setenv that follows may invalidate the pointer from
        // getenv.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty text; the destructor
    // unsets it only in the first case.
    std::optional<std::string> old_;
};

TrafficEvent event(TrafficKind kind, std::uint64_t transaction, std::vector<std::uint8_t> bytes,
                   std::string_view outcome = {}, std::int64_t ms = 0,
                   PageCode page = PageCode::Pi) {
    TrafficEvent e;
    e.kind = kind;
    e.transaction = transaction;
    e.page = page;
    e.outcome = outcome;
    // The event holds microseconds: 5 ms becomes 5000 and is printed as .005.
    e.wallUs = ms * 1000;
    e.bytes = std::move(bytes);
    return e;
}

TEST(TrafficLine, TimeIsLocalIsoWithMillisecondsAndOffset) {
    struct Case {
        const char* tz;
        std::int64_t us;
        const char* text;
    };
    // POSIX zone texts count hours west of Greenwich, so CST-8 is +08:00 and EST5 is -05:00.
    // Microseconds are cut, not rounded: 123'999 prints .123 and 999 prints .000. In the last case
    // 61.001 s plus 5:30 gives 05:31:01.001.
    const Case cases[] = {
        {"CST-8", 0, "1970-01-01T08:00:00.000+08:00"},
        {"UTC0", 1'766'390'400'123'999, "2025-12-22T08:00:00.123+00:00"},
        {"EST5", 999, "1969-12-31T19:00:00.000-05:00"},
        {"IST-5:30", 61'001'000, "1970-01-01T05:31:01.001+05:30"},
    };
    for (const Case& c : cases) {
        LocalZone zone(c.tz);
        EXPECT_EQ(isoLocalTime(c.us), c.text) << c.tz;
    }
}

// Which events make a line, and what it says: a request when written, an answer when its run
// ends with its chunks joined, stale input as it is dropped.
TEST(TrafficLine, OneLinePerFrame) {
    LocalZone zone("UTC0");
    struct Step {
        TrafficEvent e;
        const char* line;  // nullptr: no line
    };
    // The order matters, as one maker takes all steps. The chunks 01 89 and A7 0F stay silent
    // until Finished, whose own time of 12 ms is the one printed. Transaction 2 then has an empty
    // answer, which shows that nothing of run 1 is carried over.
    const Step steps[] = {
        {event(TrafficKind::Discarded, 1, {0xEE}), "1970-01-01T00:00:00.000+00:00\t!\tpi\t-\tEE"},
        {event(TrafficKind::Sent, 1, {0x01, 0x89, 0xA7}, {}, 5),
         "1970-01-01T00:00:00.005+00:00\t>\tpi\t-\t01 89 A7"},
        {event(TrafficKind::Received, 1, {0x01, 0x89}), nullptr},
        {event(TrafficKind::Received, 1, {0xA7, 0x0F}), nullptr},
        {event(TrafficKind::Finished, 1, {}, kOutcomeCrcError, 12),
         "1970-01-01T00:00:00.012+00:00\t<\tpi\tCRC 校验错误\t01 89 A7 0F"},
        // Nothing came: the answer line is empty after its outcome.
        {event(TrafficKind::Sent, 2, {0x02}), "1970-01-01T00:00:00.000+00:00\t>\tpi\t-\t02"},
        {event(TrafficKind::TimedOut, 2, {}), nullptr},
        {event(TrafficKind::Finished, 2, {}, kOutcomeTimeout),
         "1970-01-01T00:00:00.000+00:00\t<\tpi\t超时\t"},
        // A serial stop hands over an empty outcome text.
        {event(TrafficKind::Sent, 3, {0x03}, {}, 0, PageCode::AiCalibration),
         "1970-01-01T00:00:00.000+00:00\t>\tai-cal\t-\t03"},
        {event(TrafficKind::Received, 3, {0x01}, {}, 0, PageCode::AiCalibration), nullptr},
        {event(TrafficKind::Stopped, 3, {}, {}, 0, PageCode::AiCalibration), nullptr},
        {event(TrafficKind::Finished, 3, {}, kOutcomeStopped, 0, PageCode::AiCalibration),
         "1970-01-01T00:00:00.000+00:00\t<\tai-cal\t已停止\t01"},
        // A heard frame of no known page.
        {event(TrafficKind::Sent, 4, {0xFF}, {}, 0, kUnknownPage),
         "1970-01-01T00:00:00.000+00:00\t>\t?\t-\tFF"},
    };
    TrafficLineMaker maker;
    for (const Step& s : steps) {
        const auto line = maker.take(s.e);
        if (s.line) {
            // Must be an ASSERT: it leaves the test before the next line would dereference an
            // empty optional.
            ASSERT_TRUE(line) << s.line;
            EXPECT_EQ(*line, s.line);
        } else {
            // The message is evaluated only on failure, and then the optional does hold a line.
            EXPECT_FALSE(line) << *line;
        }
    }
}

class LogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart; leftovers under the same name are
        // removed before the directory is made.
        dir_ = fs::temp_directory_path() /
               ("kestrix-log-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Gives the exact bytes, or an empty string if the file cannot be opened.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
};

// Each file stays within its limit, the newest lines are in FILE, older ones move up one
// number, and the oldest beyond N files go.
TEST_F(LogFolder, RotatesIntoNFilesOfAtMostMBytes) {
    TrafficLog log;
    const fs::path path = dir_ / "traffic.log";
    std::string error;
    ASSERT_TRUE(log.open(path, {100, 3}, &error)) << error;
    // A sixth line would bring a file to 102 bytes (6 x 17) or 108 (6 x 18), beyond the limit of
    // 100, so the 20 lines fill four files where three are kept.
    for (int k = 0; k < 20; ++k) ASSERT_TRUE(log.append("line " + std::to_string(k) + " xxxxxxxxx"));
    auto lines = [](int from, int to) {
        std::string text;
        for (int k = from; k <= to; ++k) text += "line " + std::to_string(k) + " xxxxxxxxx\n";
        return text;
    };
    // 17 or 18 bytes a line: five lines to a file; lines 0 to 4 went with the fourth file.
    EXPECT_EQ(read(path), lines(15, 19));
    EXPECT_EQ(read(dir_ / "traffic.log.1"), lines(10, 14));
    EXPECT_EQ(read(dir_ / "traffic.log.2"), lines(5, 9));
    EXPECT_FALSE(fs::exists(dir_ / "traffic.log.3"));
    for (const char* name : {"traffic.log", "traffic.log.1", "traffic.log.2"})
        EXPECT_LE(fs::file_size(dir_ / name), 100u) << name;
    // Counts every line appended, including the five that rotation has removed.
    EXPECT_EQ(log.linesWritten(), 20u);
}

TEST_F(LogFolder, AppendsToWhatIsThere) {
    const fs::path path = dir_ / "traffic.log";
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the log opens the file.
        std::ofstream(path) << "earlier\n";
    }
    TrafficLog log;
    ASSERT_TRUE(log.open(path, {}, nullptr));
    ASSERT_TRUE(log.append("later"));
    EXPECT_EQ(read(path), "earlier\nlater\n");
}

TEST_F(LogFolder, RefusesWhatIsNotAPlainFile) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path path;
        const char* says;
    };
    // The last case also shows that a missing parent directory is an error and is not created.
    const Case cases[] = {
        {dir_, "Is a directory"},
        {fifo, "不是普通文件"},  // opened without blocking although nobody reads it
        {"/dev/null", "不是普通文件"},
        {dir_ / "missing" / "traffic.log", "No such file"},
    };
    for (const Case& c : cases) {
        TrafficLog log;
        std::string error;
        EXPECT_FALSE(log.open(c.path, {}, &error)) << c.path;
        // Searches for a part only, since the message may hold more than the expected words.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
        EXPECT_FALSE(log.append("x"));
    }
}

}  // namespace
