// The CSV log below the window: fields, times, the headings of every page, and the file itself,
// read back by Python's csv module.
#include "blocks/csv_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "blocks/block_layout.h"
#include "blocks/calibration.h"
#include "link/bytes.h"
#include "tests/support/python_csv.h"

namespace fs = std::filesystem;
namespace kb = kestrix::blocks;
namespace cal = kestrix::blocks::calibration;
using kestrix::testing::readCsvWithPython;

namespace {

using Clock = std::chrono::system_clock;

Clock::time_point atMs(std::int64_t ms) { return Clock::time_point(std::chrono::milliseconds(ms)); }

// Read in binary, so the byte order mark and each CR LF are compared exactly as they lie on disk.
std::string fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    // Commas, quotes, line breaks and a space at either end call for quoting; a space inside, as
    // in "电流值 1", does not. A quote within the field is written twice.
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"12.3456", "12.3456"},
        {"", ""},
        {"电流值 1", "电流值 1"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"line\nfeed", "\"line\nfeed\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
    };
    for (const auto& c : cases) EXPECT_EQ(kb::csvField(c.text), c.written) << c.text;
    const std::vector<std::string> fields{"时间", "a,b", ""};
    // The empty last field still gets its comma, so the line keeps three fields.
    EXPECT_EQ(kb::csvLine(fields), "时间,\"a,b\",\r\n");
}

// Local time of the zone in TZ, milliseconds, and the zone's offset.
TEST(IsoTime, LocalTimeWithMillisecondsAndOffset) {
    const char* saved = std::getenv("TZ");
    // A copy, because the setenv calls below may overwrite or free the text that getenv points to.
    const std::string previous = saved ? saved : "";
    // POSIX zones count the hours west of UTC, so "CST-8" is +08:00 and "NST+3:30" is -03:30. The
    // time -1 must round down to the second before 1970 and show .999, and 9 ms must be padded to
    // .009.
    const struct {
        const char* zone;
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {"UTC0", 0, "1970-01-01T00:00:00.000+00:00"},
        {"UTC0", -1, "1969-12-31T23:59:59.999+00:00"},
        {"CST-8", 1'766'386'501'123, "2025-12-22T14:55:01.123+08:00"},
        {"NST+3:30", 1'766'386'501'009, "2025-12-22T03:25:01.009-03:30"},
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(kb::isoTimeMs(atMs(c.ms)), c.text) << c.zone << " " << c.ms;
    }
    // A TZ that was not set is removed again rather than left empty, and tzset makes the C library
    // take up the change for the tests that follow.
    if (saved)
        ::setenv("TZ", previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// One heading and one value per grid cell, column by column, as the grid shows them.
TEST(LogColumns, EveryModulePageHeadsEveryCell) {
    for (const kb::PageLayout* layout : kb::modulePageLayouts()) {
        SCOPED_TRACE(layout->caption);
        std::vector<std::uint8_t> block(static_cast<std::size_t>(layout->blockSize));
        // The pattern k * 7 modulo 256 repeats only after 256 bytes, so neighbouring cells hold
        // different bytes and a value read from the wrong offset is likely to show.
        for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<std::uint8_t>(k * 7);
        const auto headings = kb::moduleLogHeadings(*layout);
        const auto values = kb::moduleLogValues(*layout, block);
        // Asserted, not just expected, because the checks below index into both lists.
        ASSERT_EQ(headings.size(), layout->columns.size() * layout->channels);
        ASSERT_EQ(values.size(), headings.size());
        const kb::Column& last = layout->columns.back();
        EXPECT_EQ(headings.front(), std::string(layout->columns.front().heading) + " 1");
        EXPECT_EQ(headings.back(), std::string(last.heading) + " " + std::to_string(layout->channels));
        // The second heading is still the first column's, now for channel 2; row by row it would
        // belong to the next column.
        EXPECT_EQ(headings[1], std::string(layout->columns.front().heading) + " 2");
        EXPECT_EQ(values.back(), kb::formatField(block, last, layout->channels - 1));
    }
}

// The meter display row by row; each value sits under its own heading.
TEST(LogColumns, MeterDisplayRowByRow) {
    std::vector<std::uint8_t> record(cal::kMeterRecordBytes, 0);
    // Each float holds its own offset plus a half, so the text tells where it was read: "4.500000"
    // comes from offset 4 and "48.500000" from offset 48.
    for (const cal::MeterField& f : cal::meterFloatFields())
        kestrix::link::putF32le(record, f.offset, static_cast<float>(f.offset) + 0.5f);
    kestrix::link::putU32le(record, cal::kMeterPhaseLossOffset, 2);  // phase B lost
    const auto headings = cal::meterLogHeadings();
    const auto values = cal::meterLogValues(record);
    ASSERT_EQ(headings.size(), 34u);
    ASSERT_EQ(values.size(), headings.size());
    const struct {
        const char* heading;
        const char* value;
    } cases[] = {
        {"电流(A) A相", "0.500000"},        {"电流(A) B相", "4.500000"},
        {"电压(U) C相", "20.500000"},       {"有功功率(KW) 总", "24.500000"},
        {"有功功率(KW) A相", "48.500000"},  {"功率因数 总", "40.500000"},
        {"断相状况 A相", "正常"},           {"断相状况 B相", "断相"},
        {"电网频率(Hz) A相", "36.500000"},
    };
    for (const auto& c : cases) {
        // Found by heading, and the value is then taken at the same index, so a value that slips
        // into a neighbouring column fails even when both lists have the right length.
        const auto at = std::find(headings.begin(), headings.end(), c.heading);
        ASSERT_NE(at, headings.end()) << c.heading;
        EXPECT_EQ(values[static_cast<std::size_t>(at - headings.begin())], c.value) << c.heading;
    }
    EXPECT_EQ(headings.back(), "电网频率(Hz) A相");
}

// Gives each test a new folder under /tmp and removes it with all its contents afterwards, so no
// test sees another's files.
class CsvLogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/kestrix-csv-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Mark, heading row and rows as Python's csv module reads them back.
TEST_F(CsvLogFile, ReadBackByPython) {
    const fs::path path = dir_ / "AI通道采集及标定_20261222_070501.csv";
    // The last heading holds a comma and quotes, so the heading row has to be quoted like any
    // other.
    const std::vector<std::string> headings{"电流值 1", "电流值 2", "a,\"b\""};
    kb::CsvLog log;
    std::string error;
    ASSERT_TRUE(log.open(path.string(), headings, &error)) << error;
    // An empty cell and a cell with a line break: the second row covers two lines of the file, yet
    // Python must return it as one row.
    const std::vector<std::vector<std::string>> rows{
        {"4.0012", "6.0000", "x"}, {"4.1000", "", "line\r\nbreak"}, {"5", "6", "7"}};
    for (std::size_t k = 0; k < rows.size(); ++k)
        ASSERT_TRUE(log.appendRow(atMs(1'766'386'501'000 + static_cast<std::int64_t>(k)),
                                  k == 1 ? "CRC 校验错误" : "通讯正常", rows[k], &error))
            << error;
    // The heading row is not counted.
    EXPECT_EQ(log.rowsWritten(), rows.size());
    log.close();

    const std::string bytes = fileBytes(path);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    // find counts from the start of the file, so the 3 bytes of the mark are taken off to get the
    // heading's length. Time and result come before the caller's headings.
    EXPECT_EQ(bytes.substr(3, bytes.find("\r\n") - 3), "时间,结果,电流值 1,电流值 2,\"a,\"\"b\"\"\"");
    const auto read = readCsvWithPython(path.string());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), rows.size() + 1);
    EXPECT_EQ((*read)[0], (std::vector<std::string>{"时间", "结果", "电流值 1", "电流值 2", "a,\"b\""}));
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& row = (*read)[k + 1];
        // Two more than the headings given, for the time and result columns.
        ASSERT_EQ(row.size(), headings.size() + 2);
        // The rows were stamped 1 ms apart, so a row with another row's time would fail here.
        EXPECT_EQ(row[0], kb::isoTimeMs(atMs(1'766'386'501'000 + static_cast<std::int64_t>(k))));
        EXPECT_EQ(row[1], k == 1 ? "CRC 校验错误" : "通讯正常");
        EXPECT_EQ(std::vector<std::string>(row.begin() + 2, row.end()), rows[k]);
    }
}

// Opening empties a file that was there; a row of the wrong width is refused.
TEST_F(CsvLogFile, OpenEmptiesAndRowsKeepTheirWidth) {
    const fs::path path = dir_ / "log.csv";
    // The temporary stream closes at the end of this statement, so the old contents are on disk
    // before the log opens the file.
    std::ofstream(path) << "old contents that are longer than the new ones\n";
    kb::CsvLog log;
    const std::vector<std::string> headings{"a"};
    ASSERT_TRUE(log.open(path.string(), headings, nullptr));
    std::string error;
    const std::vector<std::string> two{"1", "2"};
    EXPECT_FALSE(log.appendRow(atMs(0), "通讯正常", two, &error));
    // Only the caller's columns are counted in the message, not time and result.
    EXPECT_NE(error.find("2 values for 1 columns"), std::string::npos) << error;
    // Read while the log is still open: the mark and heading must have reached the file without a
    // close, and the refused row must have left no bytes behind.
    EXPECT_EQ(fileBytes(path), "\xEF\xBB\xBF时间,结果,a\r\n");
}

// Only a regular file: a FIFO without a reader, a device or a folder is refused at once.
TEST_F(CsvLogFile, RefusesWhatIsNotARegularFile) {
    const fs::path fifo = dir_ / "fifo.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A blocking open for writing would wait on the FIFO until a reader came; a non-blocking one
    // fails with "No such device or address". /dev/null can be opened, so its refusal has to come
    // from a check of the file type.
    const struct {
        fs::path path;
        const char* reason;
    } cases[] = {
        {fifo, "No such device or address"},
        {"/dev/null", "not a regular file"},
        {dir_, "Is a directory"},
        {dir_ / "missing" / "log.csv", "No such file or directory"},
    };
    const std::vector<std::string> headings{"a"};
    for (const auto& c : cases) {
        kb::CsvLog log;
        std::string error;
        EXPECT_FALSE(log.open(c.path.string(), headings, &error)) << c.path;
        EXPECT_FALSE(log.isOpen());
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    }
}

// A row that does not fit (the file-size limit, as on a full disk) is cut back off: the file
// ends with the last whole row, and the log says so and closes.
TEST_F(CsvLogFile, FailedRowLeavesTheWholeRowsOnly) {
    const fs::path path = dir_ / "log.csv";
    kb::CsvLog log;
    const std::vector<std::string> headings{"电流值 1"};
    ASSERT_TRUE(log.open(path.string(), headings, nullptr));
    const std::vector<std::string> value{"4.0012"};
    ASSERT_TRUE(log.appendRow(atMs(0), "通讯正常", value, nullptr));
    // Kept as the state that the file must return to after the failed row.
    const std::string whole = fileBytes(path);

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write past the
    // limit fails with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without privileges.
    rlimit small = previous;
    small.rlim_cur = whole.size() + 10;  // room for part of the next row only
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    // The result is kept and checked only after the limit and handler are restored, so that no
    // early return or test output happens under the small limit.
    const bool appended = log.appendRow(atMs(1), "通讯正常", value, &error);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(appended);
    EXPECT_FALSE(log.isOpen());
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    // The time alone takes 29 characters, so the 10 bytes of room could hold only a fragment of
    // the row; none of it may remain.
    EXPECT_EQ(fileBytes(path), whole);
    EXPECT_EQ(log.rowsWritten(), 1u);
}

}  // namespace
