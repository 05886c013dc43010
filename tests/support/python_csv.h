#pragma once

// Reads a CSV file back with Python's csv module (the reader that spreadsheet-minded scripts
// use), so that what our writer produces is judged by a parser that is not ours.

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrix::testing {

using CsvRows = std::vector<std::vector<std::string>>;

// The rows of `path` (UTF-8, a byte-order mark taken off), or nullopt when Python could not
// read it as CSV (its message goes to stderr).
inline std::optional<CsvRows> readCsvWithPython(const std::string& path) {
    // Fields joined by U+001F, rows by U+001E: neither occurs in what we write.
    static const char* const kScript =
        "import csv, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
        "    rows = list(csv.reader(f, strict=True))\n"
        "sys.stdout.buffer.write('\\x1e'.join('\\x1f'.join(r) for r in rows).encode())\n";
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execlp("python3", "python3", "-c", kScript, path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    CsvRows rows;
    if (text.empty()) return rows;
    std::vector<std::string> row(1);
    for (const char c : text) {
        if (c == '\x1e') {
            rows.push_back(std::move(row));
            row.assign(1, {});
        } else if (c == '\x1f') {
            row.emplace_back();
        } else {
            row.back() += c;
        }
    }
    rows.push_back(std::move(row));
    return rows;
}

}  // namespace kestrix::testing
