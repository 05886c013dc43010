#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/block_layout.h"

// The CSV log of a page's live values ("记录CSV" in the window, `read --csv` on the command
// line): UTF-8 with a byte-order mark, so that spreadsheet programs on Windows show the Chinese
// headings; a heading row "时间", "结果", then one column per grid cell headed
// "<heading> <channel>"; one row per answer taken, with the values as the grid shows them.
namespace kestrix::blocks {

inline constexpr std::string_view kCsvByteOrderMark = "\xEF\xBB\xBF";
inline constexpr std::string_view kCsvTimeHeading = "时间";
inline constexpr std::string_view kCsvOutcomeHeading = "结果";

// One field as RFC 4180 writes it: quoted (quotes doubled) when it holds a comma, a quote, a
// line break or leading/trailing blanks, else as it is.
std::string csvField(std::string_view text);
// Fields joined by commas, ended by CR LF.
std::string csvLine(std::span<const std::string> fields);

// Local time with milliseconds and the offset from UTC: "2026-12-22T07:05:01.123+08:00".
std::string isoTimeMs(std::chrono::system_clock::time_point at);

// "<heading> <channel>" of every grid cell of a module page, column by column, channels from 1.
std::vector<std::string> moduleLogHeadings(const PageLayout& layout);
// The texts that the grid shows for `block`, in the order of moduleLogHeadings.
std::vector<std::string> moduleLogValues(const PageLayout& layout,
                                         std::span<const std::uint8_t> block);

// The file of one log. Only a regular file is written (a FIFO or a device could hang the
// window or swallow the rows); each row goes out with one write, so that a crash of the
// program keeps every row that was complete.
class CsvLog {
  public:
    CsvLog() = default;
    ~CsvLog();
    CsvLog(const CsvLog&) = delete;
    CsvLog& operator=(const CsvLog&) = delete;

    // Creates `path` or empties it, and writes the mark and the heading row. False, with the
    // reason in `error`, when the file cannot be created or written; nothing stays open then.
    bool open(const std::string& path, std::span<const std::string> headings, std::string* error);
    // Appends "time, outcome, values...". False (the log closes) when the row could not be
    // written whole; a row with a value count other than the headings' is refused.
    bool appendRow(std::chrono::system_clock::time_point at, std::string_view outcome,
                   std::span<const std::string> values, std::string* error);
    void close();

    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    std::uint64_t rowsWritten() const { return rows_; }

  private:
    bool writeAll(std::string_view bytes, std::string* error);

    int fd_ = -1;
    std::string path_;
    std::size_t valueCount_ = 0;
    std::uint64_t rows_ = 0;
    std::uint64_t size_ = 0;  // bytes of whole rows (and the heading) in the file
};

}  // namespace kestrix::blocks
