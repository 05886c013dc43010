/*
 * Runs the commands that span several pages or addresses of a device: a scan of addresses, a
 * comparison of a file with the device, and a write of the file's differences. Diff and apply load
 * and check the file before they open the link, then read the page blocks and compare them in
 * memory. Apply goes on to save a backup, write the pages that differ and read each written page
 * back. Results go to the output stream as JSON lines or one table, progress and messages to the
 * error stream. The functions return exit codes, while bad input files and backup problems are
 * thrown as UsageError.
 */
#include "cli/plant.h"

#include "cli/integer_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "blocks/block_layout.h"
#include "blocks/parameter_file.h"
#include "cli/block_compare.h"
#include "cli/exchange.h"
#include "cli/gbk.h"
#include "cli/input_files.h"
#include "cli/page_json.h"
#include "link/atomic_file.h"
#include "link/transaction_engine.h"

namespace kestrix::cli {
namespace {

using link::PageCode;
using Bytes = std::vector<std::uint8_t>;

constexpr int kExitOk = 0;
// Besides a failed open or request, a scan returns this code when no address answered.
constexpr int kExitLinkFailed = 1;
constexpr int kExitUsage = 2;

// ---- tables for a terminal --------------------------------------------------------------------

// Columns a character takes on a terminal: two for the wide East Asian ranges, else one.
std::size_t displayWidth(std::string_view utf8) {
    // Decodes the UTF-8 by hand to get the code point. The character "电" is the bytes E7 94 B5:
    // the lead byte gives length 3 and the bits 7, the next two bring it to U+7535, which lies in
    // a wide range and counts 2.
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0) {
            n = 4;
            cp = c & 0x07u;
        } else if (c >= 0xE0) {
            n = 3;
            cp = c & 0x0Fu;
        } else if (c >= 0xC0) {
            n = 2;
            cp = c & 0x1Fu;
        }
        // The bound on i + k keeps a sequence cut off at the end of the text from being read past
        // it; `i += n` may then step beyond the size, which ends the outer loop.
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += n;
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

// Collects the rows and prints them at the end, because a column's width is known only when its
// longest cell is. The headings are row 0, so they count towards the widths and `empty` means one
// row.
class Table {
  public:
    explicit Table(std::vector<std::string> headings) { rows_.push_back(std::move(headings)); }
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    bool empty() const { return rows_.size() == 1; }

    void print(std::ostream& out) const {
        std::vector<std::size_t> widths;
        for (const auto& row : rows_) {
            // Rows may be shorter than the headings, as the two-cell rows of unchanged pages are;
            // the width list grows to the longest row.
            if (widths.size() < row.size()) widths.resize(row.size(), 0);
            for (std::size_t c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], displayWidth(row[c]));
        }
        for (const auto& row : rows_) {
            std::string line;
            for (std::size_t c = 0; c < row.size(); ++c) {
                line += row[c];
                // Pads by display width, not by bytes, plus a gap of two. The subtraction cannot
                // go below zero because the width is the maximum over the column. The last cell of
                // a row gets no padding.
                if (c + 1 < row.size())
                    line += std::string(widths[c] - displayWidth(row[c]) + 2, ' ');
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out << line << '\n';
        }
    }

  private:
    std::vector<std::vector<std::string>> rows_;
};

// Strings appear without JSON quotes, other values as their JSON text.
std::string cellText(const Json& v) { return v.isString() ? v.text() : v.dump(); }

// ---- one request ------------------------------------------------------------------------------

bool isWhole(const Answer& a, const link::Request& request) {
    // The condition for calling blockOf: an outcome of OK alone does not prove that enough bytes
    // arrived.
    return a.outcome == link::kOutcomeOk && a.received >= request.expectedAnswerLength;
}

// Runs one request; the answer (an empty "超时" when the engine gave none).
Answer transactOnce(Exchange& exchange, PageCode page, const link::Request& request) {
    // The time-out is set beforehand and stays if the callback does not run. The callback refers
    // to this local variable, so it must not be called after `run` has returned.
    Answer answer;
    answer.outcome = link::kOutcomeTimeout;
    exchange.run(page, request, 1, [&](const Answer& a) { answer = a; });
    return answer;
}

link::Request readRequest(const ScriptPage& page, const link::LinkSettings& s, int address,
                          bool flash) {
    // The flash choice is dropped for pages without a flash box, so callers can pass the user's
    // option unchanged. The page's read kind must exist in the request table, as the lookup result
    // is dereferenced directly.
    return link::buildRequest(*link::findRequest(page.pageCode, page.readKind), s.station, address,
                              {}, flash && page.hasFlashBox);
}

Bytes blockOf(const ScriptPage& page, const Answer& a) {
    // Skips the answer's head and copies exactly the page's block. Call it after isWhole has
    // accepted the answer; a shorter one would be read past its end.
    const auto from = a.bytes.begin() + link::kHeadLength;
    return Bytes(from, from + page.blockSize);
}

Json outcomeJson(const ScriptPage& page, const Answer& a) {
    Json j = Json::object();
    j.add("page", Json::string(std::string(page.name)));
    j.add("outcome", Json::string(a.outcome));
    j.add("received", Json::integer(a.received));
    return j;
}

std::string formatSeconds(double seconds) {
    char text[48];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        // Rounds up before splitting, so a bound is not understated: 75.2 seconds become 76 and
        // print as "1 min 16 s".
        const auto whole = static_cast<long>(std::ceil(seconds));
        std::snprintf(text, sizeof text, "%ld min %ld s", whole / 60, whole % 60);
    }
    return text;
}

// ---- scan -------------------------------------------------------------------------------------

// Each kind of module and the page whose read finds it: a read that every module of the kind
// answers whatever its mode (the AI module's engineering block; its acquisition block answers
// differently in calibration mode).
struct ModuleKind {
    const char* name;
    // Must be a name in the page table, since kindReads uses the result of the lookup without a
    // null check.
    const char* page;
};
constexpr ModuleKind kKinds[] = {
    {"controller", "system"}, {"ai", "ai-eng"}, {"rtd", "rtd-acq"}, {"ao", "ao"}, {"pi", "pi"},
};

// Both pointers refer to constant tables, so the entries can be copied and sorted freely.
struct KindRead {
    const ModuleKind* kind;
    const ScriptPage* page;
    int answerLength;
};

// The kinds by the length of their read's answer, shortest first.
std::vector<KindRead> kindReads() {
    std::vector<KindRead> reads;
    for (const ModuleKind& k : kKinds) {
        const ScriptPage* page = findScriptPage(k.page);
        reads.push_back(
            {&k, page, link::findRequest(page->pageCode, page->readKind)->expectedAnswerLength});
    }
    // The stable sort keeps the order of kKinds between reads of equal length, which keeps the
    // order of the output predictable.
    std::stable_sort(reads.begin(), reads.end(), [](const KindRead& a, const KindRead& b) {
        return a.answerLength < b.answerLength;
    });
    return reads;
}

// What one read found at an address.
Json moduleJson(const KindRead& read, const Answer& a, bool whole) {
    // An answer that is not whole still proves that something is there, so it is reported with its
    // outcome and byte count, but its block is not decoded.
    Json j = Json::object();
    j.add("kind", Json::string(read.kind->name));
    j.add("page", Json::string(std::string(read.page->name)));
    j.add("outcome", Json::string(a.outcome));
    if (!whole) {
        j.add("received", Json::integer(a.received));
        return j;
    }
    const Bytes block = blockOf(*read.page, a);
    if (read.page->layout) {
        j.add("module_text",
              Json::string(gbkToUtf8(blocks::joinedModuleTexts(block, *read.page->layout))));
    } else {
        const Json system = blockJson(*read.page, block);
        // These keys must match the ones appendBlockJson uses for the system page; a key that is
        // not found is left out without an error.
        for (const char* key : {"状态", "错误信息", "版本"}) {
            if (const Json* v = system.find(key)) j.add(key, *v);
        }
    }
    return j;
}

}  // namespace

std::optional<std::vector<int>> parseAddressList(std::string_view text) {
    // The set sorts the addresses and removes duplicates, so overlapping parts are harmless:
    // "5-7,6,5" gives 5, 6 and 7.
    std::set<int> addresses;
    auto number = [](std::string_view t) -> std::optional<int> {
        // Digits only: a sign here would be read as a range.
        if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
        const auto v = parseStrictInteger(t);
        if (!v || *v < 0 || *v > 255) return std::nullopt;
        return static_cast<int>(*v);
    };
    while (true) {
        // Takes one part per round. Without a comma, substr receives npos and takes the rest. A
        // trailing comma leaves an empty part, which `number` refuses, so "1," is an error.
        const auto comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        const auto dash = part.find('-');
        const auto first = number(part.substr(0, dash));
        // A single number is a range of one. For "0-6" the halves around the dash are 0 and 6;
        // "3-" fails on its empty second half and "7-3" on its order.
        const auto last = dash == std::string_view::npos ? first : number(part.substr(dash + 1));
        if (!first || !last || *last < *first) return std::nullopt;
        for (int a = *first; a <= *last; ++a) addresses.insert(a);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return std::vector<int>(addresses.begin(), addresses.end());
}

// Tries each kind's read at each address, one request at a time. Finding one kind does not end an
// address: the remaining reads still run, so several modules can be listed under it.
int runScan(const PlantRun& run) {
    const std::string listText = run.inv.args.empty() ? "0-255" : run.inv.args[0];
    const auto addresses = parseAddressList(listText);
    if (!addresses) {
        run.err << "kestrix-cli: scan: \"" << listText
                << "\" is not an address list such as 0-255, 7 or 0-6,255\n";
        return kExitUsage;
    }
    link::LinkSettings settings = run.settings;
    const int scanTimeoutMs = run.inv.link.timeoutMs.value_or(kScanTimeoutMs);
    const bool serial = settings.useTcp == 0 && settings.baudRate > 0;
    // On a serial link each read waits its time-out beyond the wire time of request and answer
    // (ten bits per byte), so that a slow baud rate does not hide a module that answers.
    auto readTimeoutMs = [&](const KindRead& r) {
        if (!serial) return scanTimeoutMs;
        // The request is a head and a CRC. Ten bits per byte times 1000 ms gives the factor
        // 10'000, and adding baudRate - 1 rounds the division up: 200 bytes at 9600 baud take
        // 208.3 ms and count as 209.
        const int bytes = link::kHeadLength + link::kCrcLength + r.answerLength;
        return scanTimeoutMs + (bytes * 10'000 + settings.baudRate - 1) / settings.baudRate;
    };
    const std::vector<KindRead> reads = kindReads();

    // Bounded before it starts: opening the link and every read end within their time-outs,
    // plus a little for each hand-over.
    settings.timeoutMs = scanTimeoutMs;
    // Ten milliseconds per read cover the hand-over. With five reads of 200 ms, an address costs
    // 1.05 s; ten addresses plus one 200 ms opening make 10.7 s.
    double perAddress = 0;
    for (const KindRead& r : reads) perAddress += readTimeoutMs(r) / 1000.0 + 0.01;
    const double worst =
        scanTimeoutMs / 1000.0 + perAddress * static_cast<double>(addresses->size());
    run.err << "kestrix-cli: scan of " << addresses->size() << " address"
            << (addresses->size() == 1 ? "" : "es") << " (" << listText << "), " << reads.size()
            << " reads each, time-out " << scanTimeoutMs << " ms";
    if (serial) run.err << " beyond the wire time at " << settings.baudRate << " baud";
    run.err << ": at most " << formatSeconds(worst) << '\n';
    run.err.flush();

    // The exchange is made from `settings`, the object whose time-out the loop changes before each
    // read. Changing a separate copy there would leave the time-out of the opening in force.
    Exchange exchange(settings, run.ports, run.inv.link.trace, run.err);
    if (run.prepare) run.prepare(exchange);
    if (!exchange.open()) return kExitLinkFailed;

    const auto started = std::chrono::steady_clock::now();
    Table table({"address", "kind", "page", "module", "outcome"});
    int found = 0;
    std::size_t done = 0;
    for (const int address : *addresses) {
        Json modules = Json::array();
        for (const KindRead& r : reads) {
            settings.timeoutMs = readTimeoutMs(r);  // the exchange reads it for each request
            const link::Request request = readRequest(*r.page, settings, address, false);
            const Answer a = transactOnce(exchange, r.page->pageCode, request);
            // No bytes means silence, the normal case for most kinds at an address, and is not
            // reported. A damaged or short answer has bytes and goes on.
            if (a.received <= 0) continue;
            const bool whole = isWhole(a, request);
            Json module = moduleJson(r, a, whole);
            std::string text;
            // A whole answer has either a module text or, for the controller, a version; this
            // becomes the table's module column. It stays blank for a partial answer.
            if (const Json* t = module.find("module_text")) text = t->text();
            if (const Json* v = module.find("版本")) text = v->text();
            table.add({std::to_string(address), r.kind->name, std::string(r.page->name), text,
                       a.outcome});
            modules.push(std::move(module));
        }
        ++done;
        // Counts addresses, not modules. In JSON mode the line goes out and is flushed at once, so
        // a long scan can be followed and an interrupted one keeps its finds.
        if (!modules.items().empty()) {
            ++found;
            if (!run.table) {
                Json line = Json::object();
                line.add("address", Json::integer(address));
                line.add("modules", std::move(modules));
                run.out << line.dump() << '\n';
                run.out.flush();
            }
        }
        // In-place progress rewrites one line with "\r" at every address. Otherwise a full line
        // appears after each 16 addresses and at the end: 40 addresses give lines at 16, 32 and
        // 40.
        if (run.progressInPlace || done % 16 == 0 || done == addresses->size()) {
            run.err << (run.progressInPlace ? "\r" : "") << "kestrix-cli: scan " << done << '/'
                    << addresses->size() << ", address " << address << ", " << found
                    << " answered" << (run.progressInPlace ? "" : "\n");
            run.err.flush();
        }
    }
    // Ends the progress line so that later text does not run into it.
    if (run.progressInPlace) run.err << '\n';
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (run.table) {
        table.print(run.out);
        run.out << found << " of " << addresses->size() << " addresses answered in "
                << formatSeconds(took) << '\n';
    }
    return found > 0 ? kExitOk : kExitLinkFailed;
}

// ---- diff and apply ---------------------------------------------------------------------------

namespace {

// Filled in two steps: loadFileBlocks sets `page` and `file`, readDeviceBlocks then sets `device`
// and `differences`. Until the second step an empty difference list says nothing about equality.
struct PageBlock {
    const ScriptPage* page;
    Bytes file;
    Bytes device;
    std::vector<FieldDifference> differences;
};

// The blocks that FILE gives for PAGE (or "all"), each a whole block of its page.
struct FileBlocks {
    std::vector<PageBlock> pages;
    std::optional<blocks::ParameterFile> parameterFile;  // when FILE is one
    bool allPages = false;
};

// Relies on the link's name for a page code being the script name as well; the lookup result is
// dereferenced without a check.
const ScriptPage& pageOfCode(PageCode code) {
    return *findScriptPage(link::pageCodeName(code));
}

Json parseJsonFile(const std::string& path) {
    std::string error;
    const auto json = Json::parse(readTextFile(path), &error);
    if (!json) throw UsageError{path + ": not one JSON object: " + error};
    if (!json->isObject()) throw UsageError{path + ": not one JSON object"};
    return *json;
}

// `where` names the file, and for an object of pages also the page, so the message leads to the
// block at fault.
Bytes blockFromJsonOrFail(const ScriptPage& page, const Json& json, const std::string& where) {
    std::string error;
    auto block = blockFromJson(page, json, &error);
    if (!block) throw UsageError{where + ": " + error};
    return std::move(*block);
}

// The file name decides the format: a parameter file is cut into its blocks, other input is parsed
// as JSON. Either way the result holds at least one page or a UsageError is thrown, which
// backupBytes depends on when it takes the first page.
FileBlocks loadFileBlocks(const std::string& pageName, const std::string& path) {
    FileBlocks f;
    f.allPages = pageName == "all";
    if (isParameterFileName(path)) {
        f.parameterFile = readParameterFileOrFail(path);
        for (const blocks::ParameterFileBlock& b : blocks::parameterFileBlocks()) {
            if (!b.page) continue;  // the system page writes nothing
            const ScriptPage& page = pageOfCode(*b.page);
            if (!f.allPages && page.name != pageName) continue;
            const auto bytes = fileBlock(*f.parameterFile, page);
            f.pages.push_back({&page, Bytes(bytes.begin(), bytes.end()), {}, {}});
        }
        if (f.pages.empty())
            throw UsageError{"page " + pageName + " is not in a parameter file"};
        return f;
    }
    const Json json = parseJsonFile(path);
    if (!f.allPages) {
        // The page name must be a known one by now, because the lookup is dereferenced directly.
        const ScriptPage& page = *findScriptPage(pageName);
        // A block as read prints it, or the page's block within an object of pages.
        const Json* block = json.find("_raw") ? &json : json.find(pageName);
        f.pages.push_back({&page, blockFromJsonOrFail(page, block ? *block : json, path), {}, {}});
        return f;
    }
    // An object of pages, as "par show" prints it; pages that write nothing are passed over.
    for (const auto& [name, value] : json.members()) {
        const ScriptPage* page = findScriptPage(name);
        if (!page) throw UsageError{path + ": \"" + name + "\" is not a page"};
        // Skipped before its value is parsed, so the contents of a read-only page are not checked.
        if (!page->writeKind) continue;
        f.pages.push_back({page, blockFromJsonOrFail(*page, value, path + ": " + name), {}, {}});
    }
    if (f.pages.empty())
        throw UsageError{path + ": no block of a page that writes (an object of pages, as par "
                                "show prints it)"};
    return f;
}

// Reads every page's block from the device; false (the failed answer printed) at the first that
// does not come whole.
bool readDeviceBlocks(const PlantRun& run, Exchange& exchange, FileBlocks& f) {
    // Reading all pages before returning means that apply writes nothing when one of them cannot
    // be read. The failure goes to the error stream in table mode and to the output as a JSON line
    // otherwise.
    for (PageBlock& p : f.pages) {
        const link::Request request =
            readRequest(*p.page, run.settings, run.settings.moduleAddress, run.inv.flash);
        const Answer a = transactOnce(exchange, p.page->pageCode, request);
        if (!isWhole(a, request)) {
            Json line = outcomeJson(*p.page, a);
            if (run.table) {
                run.err << "kestrix-cli: " << p.page->name << ": " << a.outcome << " ("
                        << a.received << " of " << request.expectedAnswerLength
                        << " bytes): nothing written\n";
            } else {
                run.out << line.dump() << '\n';
            }
            return false;
        }
        p.device = blockOf(*p.page, a);
        // The device block is the first operand and the file block the second; the "device" and
        // "file" columns and labels depend on that order.
        p.differences = compareBlocks(*p.page, p.device, p.file);
    }
    return true;
}

const char* memoryName(const ScriptPage& page, bool flash) {
    // Pages without a flash box are labelled FLASH whatever the option says, in line with
    // readRequest, which ignores the option for them.
    return (flash || !page.hasFlashBox) ? "FLASH" : "RAM";
}

// `a` and `b` label the two sides in the order compareBlocks received them: "device" and "file"
// for a comparison, "read_back" and "written" after a write.
Json differencesJson(const std::vector<FieldDifference>& ds, const char* a, const char* b) {
    Json list = Json::array();
    for (const FieldDifference& d : ds) list.push(differenceJson(d, a, b));
    return list;
}

std::string fieldName(const FieldDifference& d) {
    // A non-negative offset is added to the key, as in key[12]; otherwise the key stands alone.
    if (d.offset >= 0) return d.key + "[" + std::to_string(d.offset) + "]";
    return d.key;
}

void addDifferenceRows(Table& table, const std::string& page, const std::string& result,
                       const std::vector<FieldDifference>& ds) {
    // A page without differences still gets a row, with two cells, so that it is visible in the
    // table.
    if (ds.empty()) {
        table.add({page, result});
        return;
    }
    for (const FieldDifference& d : ds) {
        // Channels are shown from 1 upwards; zero or less leaves the cell blank.
        table.add({page, result, fieldName(d), d.channel > 0 ? std::to_string(d.channel) : "",
                   cellText(d.device), cellText(d.file)});
    }
}

}  // namespace

// The file is loaded first, so a bad file is reported without touching the link. JSON lines come
// out page by page, the table once at the end, and the exit code tells equal from different.
int runDiff(const PlantRun& run) {
    FileBlocks f = loadFileBlocks(run.inv.args[0], run.inv.args[1]);
    Exchange exchange(run.settings, run.ports, run.inv.link.trace, run.err);
    if (run.prepare) run.prepare(exchange);
    if (!exchange.open()) return kExitLinkFailed;
    if (!readDeviceBlocks(run, exchange, f)) return kExitLinkFailed;
    bool equal = true;
    Table table({"page", "result", "field", "channel", "device", "file"});
    for (const PageBlock& p : f.pages) {
        equal = equal && p.differences.empty();
        const char* memory = memoryName(*p.page, run.inv.flash);
        if (run.table) {
            addDifferenceRows(table, std::string(p.page->name),
                              (p.differences.empty() ? "equal (" : "differs (") +
                                  std::string(memory) + ")",
                              p.differences);
            continue;
        }
        Json line = Json::object();
        line.add("page", Json::string(std::string(p.page->name)));
        line.add("memory", Json::string(memory));
        line.add("equal", Json::boolean(p.differences.empty()));
        line.add("differences", differencesJson(p.differences, "device", "file"));
        run.out << line.dump() << '\n';
    }
    if (run.table) table.print(run.out);
    return equal ? kExitOk : kExitDifferent;
}

namespace {

// UTC in a fixed-width form without colons: the names of successive backups sort by time and need
// no escaping.
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// The link in a file name: "127.0.0.1_5020" or the serial device's name, other characters '_'.
std::string linkName(const PlantRun& run) {
    // For a serial link, the last path component is taken first, so "/dev/ttyS0" gives "ttyS0" and
    // not "_dev_ttyS0". The loop then leaves no path separator in the name.
    std::string name = run.settings.useTcp != 0
                           ? run.settings.ipAddress() + "_" + std::to_string(run.settings.tcpPort)
                           : std::filesystem::path(run.ports.devicePath(run.settings.comPort))
                                 .filename()
                                 .string();
    for (char& c : name) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
        if (!plain) c = '_';
    }
    return name;
}

// Creates `path` with `bytes`, never over an existing file: false with errno's text when the
// file exists or cannot be written (a half-written file is removed).
bool createNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                   std::string* error) {
    // O_EXCL makes the existence test and the creation one step, so no other process can slip a
    // file in between. An existing name, a symbolic link included, fails with EEXIST.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from `done`. An interrupted
        // call is repeated; a result of zero counts as a failure, since repeating it might not
        // end.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // Success is reported after the data has been synced, because the caller goes on to overwrite
    // the only other copy, the one in the device.
    if (ok && ::fsync(fd) != 0) ok = false;
    // Taken before close, which may change errno. An error from close is recorded only if nothing
    // failed earlier, so the first cause is the one reported.
    if (!ok) *error = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        *error = std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(path.c_str());
    return ok;
}

struct Backup {
    bool asParameterFile;
    std::optional<std::filesystem::path> chosen;  // --backup
};

// A backup restores what the apply would change: a parameter file when the apply covers the
// seven blocks of one, else JSON (a block as read prints it, or an object of pages).
Backup backupKind(const PlantRun& run, const FileBlocks& f) {
    // Both conditions are needed: one page out of a parameter file is backed up as JSON, because
    // the device blocks read for it would not fill a whole parameter file.
    Backup b{f.parameterFile.has_value() && f.allPages, {}};
    if (run.inv.backupPath) {
        b.chosen = *run.inv.backupPath;
        // runApply calls this before it opens the link, so a --backup name of the wrong type is
        // refused before anything is read or written.
        if (isParameterFileName(*run.inv.backupPath) != b.asParameterFile)
            throw UsageError{"--backup " + *run.inv.backupPath + ": the backup of " +
                             (b.asParameterFile ? "all pages of a parameter file is one (.par)"
                                                : "these blocks is JSON, not a parameter file (.par)")};
    }
    return b;
}

Bytes backupBytes(const Backup& kind, const FileBlocks& f) {
    if (kind.asParameterFile) {
        // Starts from a copy of the input file and replaces the pages that were read with the
        // device's blocks. What remains, such as the system block, comes from the input and not
        // from the device.
        blocks::ParameterFile file = *f.parameterFile;  // its system block: the system writes none
        for (const PageBlock& p : f.pages) {
            auto target = file.block(p.page->pageCode);
            std::copy(p.device.begin(), p.device.end(), target.begin());
        }
        return Bytes(file.bytes.begin(), file.bytes.end());
    }
    Json json;
    if (f.allPages) {
        json = Json::object();
        for (const PageBlock& p : f.pages)
            json.add(std::string(p.page->name), blockJson(*p.page, p.device));
    } else {
        // A single page is stored as its own object with "_raw", and several as an object keyed by
        // page name; loadFileBlocks accepts both forms, so the backup can be given to apply.
        json = blockJson(*f.pages.front().page, f.pages.front().device);
    }
    const std::string text = json.dump() + "\n";
    return Bytes(text.begin(), text.end());
}

// Writes the backup; its path. Beside the input unless --backup names one; a default name is
// never written over (two applies in the same second get "-2", "-3", ...).
std::filesystem::path writeBackup(const PlantRun& run, const Backup& kind, const FileBlocks& f) {
    const Bytes bytes = backupBytes(kind, f);
    std::string error;
    // A path the user chose goes through the atomic write instead of createNewFile; the rule
    // against writing over a file covers the default names.
    if (kind.chosen) {
        if (!link::writeFileAtomically(*kind.chosen, bytes, &error))
            throw UsageError{"cannot write the backup " + kind.chosen->string() + ": " + error};
        return *kind.chosen;
    }
    const std::string& input = run.inv.args[1];
    const std::filesystem::path in = input == "-" ? std::filesystem::path("stdin") : std::filesystem::path(input);
    const std::filesystem::path dir = in.parent_path();  // empty: the current folder
    // Input "plant.json" at address 7 gives "plant.backup-", the time stamp, the link name and
    // "-7.json". The mask keeps the low byte of the address, so 0x107 also appears as 7.
    const std::string stem = in.stem().string() + ".backup-" + utcStamp() + "-" + linkName(run) +
                             "-" + std::to_string(run.settings.moduleAddress & 0xFF);
    const char* ext = kind.asParameterFile ? ".par" : ".json";
    for (int n = 1; n < 100; ++n) {
        const std::filesystem::path path =
            dir / (stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ext);
        if (createNewFile(path, bytes, &error)) return path;
        // EEXIST means the name is taken and the next number is tried, up to 99; other errors
        // would recur and end the attempt. errno is read directly, so nothing between the failing
        // open and this test may change it.
        if (errno != EEXIST)
            throw UsageError{"cannot write the backup " + path.string() + ": " + error};
    }
    throw UsageError{"cannot write the backup beside " + input + ": every name is taken"};
}

}  // namespace

// Keeps a fixed order: check the file and backup name, open, read all pages, save the backup, then
// write page by page. Steps up to the backup leave the device's blocks as they were.
int runApply(const PlantRun& run) {
    FileBlocks f = loadFileBlocks(run.inv.args[0], run.inv.args[1]);
    const Backup backup = backupKind(run, f);
    Exchange exchange(run.settings, run.ports, run.inv.link.trace, run.err);
    if (run.prepare) run.prepare(exchange);
    if (!exchange.open()) return kExitLinkFailed;
    if (!readDeviceBlocks(run, exchange, f)) return kExitLinkFailed;

    const bool anyDifferent = std::any_of(f.pages.begin(), f.pages.end(),
                                          [](const PageBlock& p) { return !p.differences.empty(); });
    std::optional<std::filesystem::path> backupPath;
    // Must come before the first write. If the backup cannot be saved, writeBackup throws and no
    // page is written. A dry run or a device that already matches needs none.
    if (anyDifferent && !run.inv.dryRun) backupPath = writeBackup(run, backup, f);

    // Outside a dry run each page raises exactly one of these counters. In a dry run a differing
    // page raises none and is counted by `wouldWrite` below.
    int written = 0, unchanged = 0, mismatched = 0, failed = 0;
    bool linkFailed = false;
    Table table({"page", "result", "field", "channel", "device", "file"});
    // `details` feeds the JSON line and `rows` the table, so a caller supplies both. JSON lines
    // are flushed per page, which leaves a record of finished writes if the run is cut short.
    auto report = [&](const PageBlock& p, const std::string& result, Json details,
                      const std::vector<FieldDifference>& rows) {
        if (run.table) {
            addDifferenceRows(table, std::string(p.page->name), result, rows);
            return;
        }
        Json line = Json::object();
        line.add("page", Json::string(std::string(p.page->name)));
        line.add("memory", Json::string(memoryName(*p.page, run.inv.flash)));
        line.add("result", Json::string(result));
        for (const auto& [k, v] : details.members()) line.add(k, v);
        run.out << line.dump() << '\n';
        run.out.flush();
    };

    for (PageBlock& p : f.pages) {
        if (p.differences.empty()) {
            ++unchanged;
            report(p, "unchanged", Json::object(), {});
            continue;
        }
        Json details = Json::object();
        if (run.inv.dryRun) {
            details.add("differences", differencesJson(p.differences, "device", "file"));
            report(p, "would write", std::move(details), p.differences);
            continue;
        }
        // After a failed write or read-back the remaining differing pages are not attempted, but
        // they count as failed. Pages without differences are still reported as unchanged.
        if (linkFailed) {
            ++failed;
            report(p, "not written", std::move(details), {});
            continue;
        }
        const ScriptPage& page = *p.page;
        Bytes data = mergeBlocks(page, p.device, p.file);
        // Kept before the resize below, which cuts the data to the length of the write request or
        // extends it with zeros. The read-back is compared with the whole block, so it needs this
        // copy.
        const Bytes wanted = data;
        // The page must have a write kind and a matching row in the request table, since both are
        // dereferenced here.
        const link::RequestRow& row = *link::findRequest(page.pageCode, *page.writeKind);
        data.resize(static_cast<std::size_t>(row.dataLength));
        const link::Request write = link::buildRequest(row, run.settings.station,
                                                       run.settings.moduleAddress, data,
                                                       run.inv.flash && page.hasFlashBox);
        const Answer w = transactOnce(exchange, page.pageCode, write);
        if (w.outcome != link::kOutcomeOk) {
            ++failed;
            linkFailed = true;
            details.add("outcome", Json::string(w.outcome));
            details.add("received", Json::integer(w.received));
            report(p, "write failed", std::move(details), {});
            continue;
        }
        // Uses the same flash choice as the write, so that the read-back looks at the memory that
        // was written.
        const link::Request read =
            readRequest(page, run.settings, run.settings.moduleAddress, run.inv.flash);
        const Answer r = transactOnce(exchange, page.pageCode, read);
        if (!isWhole(r, read)) {
            ++failed;
            // The write itself was answered with OK, so the device may already hold the new values
            // although the page counts as failed.
            linkFailed = true;
            details.add("outcome", Json::string(r.outcome));
            details.add("received", Json::integer(r.received));
            report(p, "read-back failed", std::move(details), {});
            continue;
        }
        // The read-back takes the device's place and the merged block the file's, so in a mismatch
        // row the "device" column shows what was read and "file" what was sent.
        const std::vector<FieldDifference> off = compareBlocks(page, blockOf(page, r), wanted);
        if (!off.empty()) {
            // A mismatch does not set linkFailed: the link works, and the following pages are
            // still written.
            ++mismatched;
            details.add("fields", differencesJson(off, "read_back", "written"));
            report(p, "mismatch", std::move(details), off);
            continue;
        }
        ++written;
        details.add("differences", differencesJson(p.differences, "device", "file"));
        report(p, "written and verified", std::move(details), p.differences);
    }

    // With seven pages of which five are unchanged, a dry run counts 2.
    const int wouldWrite = run.inv.dryRun ? static_cast<int>(f.pages.size()) - unchanged : 0;
    if (run.table) {
        table.print(run.out);
        if (backupPath) run.out << "backup: " << backupPath->string() << '\n';
    } else {
        Json summary = Json::object();
        summary.add("dry_run", Json::boolean(run.inv.dryRun));
        summary.add("unchanged", Json::integer(unchanged));
        if (run.inv.dryRun) summary.add("would_write", Json::integer(wouldWrite));
        summary.add("written", Json::integer(written));
        summary.add("mismatch", Json::integer(mismatched));
        summary.add("failed", Json::integer(failed));
        summary.add("backup", backupPath ? Json::string(backupPath->string()) : Json::null());
        run.out << summary.dump() << '\n';
    }
    // The order sets the priority: a link failure hides a mismatch in the exit code, though the
    // summary counts both. A dry run that found differences returns the same code as a diff would.
    if (linkFailed) return kExitLinkFailed;
    if (mismatched > 0) return kExitMismatch;
    if (wouldWrite > 0) return kExitDifferent;
    return kExitOk;
}

}  // namespace kestrix::cli
