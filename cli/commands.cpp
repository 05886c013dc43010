/*
 * Turns a parsed command line into one run of the tool and an exit status. runCommandLine parses
 * the arguments and hands them to a Runner, which loads the startup settings, lays the
 * command-line options over them and then picks the command. Commands on a single page build one
 * request and share transact, which opens the link and prints a JSON line per answer; scan, diff,
 * apply and listen are passed on with the same settings and ports. Failures before or around the
 * exchange travel as exceptions up to runCommandLine, while bad answers only change the exit
 * status.
 */
#include "cli/commands.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "blocks/calibration.h"
#include "blocks/csv_log.h"
#include "blocks/parameter_file.h"
#include "cli/exchange.h"
#include "cli/listen.h"
#include "cli/input_files.h"
#include "cli/link_defaults.h"
#include "cli/page_json.h"
#include "cli/plant.h"
#include "link/regular_file.h"
#include "link/transaction_engine.h"

namespace kestrix::cli {

using link::PageCode;

namespace {

constexpr int kExitOk = 0;
// The exchange ran, but it did not complete or at least one answer had an outcome other than OK.
constexpr int kExitAnswerFailed = 1;
// Wider than bad arguments: refused files, a failed CSV log and any exception caught in
// runCommandLine end with it too.
constexpr int kExitUsage = 2;

// Folds only `s` to lower case, and only its ASCII letters, so `suffix` must be given in lower
// case: "PLANT.PAR" ends with ".par", but nothing ends with ".PAR".
bool endsWith(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t k = 0; k < suffix.size(); ++k) {
        const char a = s[s.size() - suffix.size() + k];
        const char lower = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        if (lower != suffix[k]) return false;
    }
    return true;
}

// A block's JSON is a few kilobytes; anything beyond this is not one.
constexpr std::size_t kLongestJsonFile = 1 << 20;

}  // namespace

bool isParameterFileName(std::string_view path) { return endsWith(path, ".par"); }

blocks::ParameterFile readParameterFileOrFail(const std::string& path) {
    blocks::ParameterFile file;
    // Filled by the read before it reports a wrong size, so the message can name the size found.
    std::size_t size = 0;
    switch (blocks::readParameterFile(path, file, &size)) {
        case blocks::ParameterFileRead::Loaded:
            return file;
        case blocks::ParameterFileRead::CannotOpen:
            throw UsageError{"cannot open the parameter file " + path};
        case blocks::ParameterFileRead::NotRegular:
            throw UsageError{"不是普通文件: " + path};
        case blocks::ParameterFileRead::WrongSize:
            throw UsageError{"the parameter file " + path + " is " + std::to_string(size) +
                             " bytes, not " + std::to_string(blocks::kParameterFileSize) +
                             ": refused"};
    }
    // Not reached for the four results above; it covers a value outside them and gives every path
    // an end.
    throw UsageError{"cannot read the parameter file " + path};
}

// The system block has no page code in the file's table, so block() would return an empty span for
// it. The span points into `file`, which must outlive it.
std::span<const std::uint8_t> fileBlock(const blocks::ParameterFile& file, const ScriptPage& page) {
    if (page.pageCode == PageCode::System) return file.systemInfo();
    return file.block(page.pageCode);
}

std::string readTextFile(const std::string& path) {
    if (path == "-") {
        // One byte of room beyond the limit: a full buffer of 1048577 bytes proves the input too
        // long without reading the rest. gcount then cuts the text to what really arrived, which
        // may be nothing.
        std::string text(kLongestJsonFile + 1, '\0');
        std::cin.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(std::cin.gcount()));
        if (text.size() > kLongestJsonFile)
            throw UsageError{"standard input is longer than " + std::to_string(kLongestJsonFile) +
                             " bytes: not a block's JSON"};
        return text;
    }
    std::string text;
    // The same extra byte as for standard input, so a longer file is refused below rather than
    // silently cut.
    const link::FileRead read = link::readRegularFile(path, kLongestJsonFile + 1, text);
    switch (read.result) {
        case link::FileReadResult::Read: break;
        case link::FileReadResult::NotRegular: throw UsageError{"不是普通文件: " + path};
        case link::FileReadResult::Missing:
            throw UsageError{"cannot open " + path + ": " + link::fileErrorText(read)};
        case link::FileReadResult::Unreadable:
            throw UsageError{"cannot read " + path + ": " + link::fileErrorText(read)};
    }
    if (text.size() > kLongestJsonFile)
        throw UsageError{path + " is longer than " + std::to_string(kLongestJsonFile) +
                         " bytes: not a block's JSON"};
    return text;
}

namespace {

// The bytes that a write of `page` sends, from a parameter file or from JSON.
std::vector<std::uint8_t> writeData(const ScriptPage& page, const std::string& path) {
    std::vector<std::uint8_t> block;
    if (isParameterFileName(path)) {
        if (!page.inParameterFile)
            throw UsageError{"page " + std::string(page.name) + " is not in a parameter file"};
        // `file` ends with this branch, so the block is copied out of it and not kept as a span.
        const auto file = readParameterFileOrFail(path);
        const auto b = fileBlock(file, page);
        block.assign(b.begin(), b.end());
    } else {
        const std::string text = readTextFile(path);
        std::string error;
        const auto json = Json::parse(text, &error);
        if (!json) throw UsageError{path + ": not one JSON object: " + error};
        auto parsed = blockFromJson(page, *json, &error);
        if (!parsed) throw UsageError{path + ": " + error};
        block = std::move(*parsed);
    }
    // The write request carries as many bytes as its table row says (ai-acq: the first 96).
    const link::RequestRow* tableRow = link::findRequest(page.pageCode, *page.writeKind);
    // Cuts the block to what the write sends: the 200 bytes of ai-acq become 96. The page must
    // have a write with a row in the request table, as both are dereferenced here.
    block.resize(static_cast<std::size_t>(tableRow->dataLength));
    return block;
}

// The length byte of the table's request with this block, command and data length, as the pages
// send it (the calibration writes send 0); the data length's low 8 bits when no request matches.
int tableLengthByte(std::uint8_t block, std::uint8_t command, std::size_t dataLength) {
    for (const link::RequestRow& row : link::requestTable()) {
        // Either command byte of a row matches, the plain or the flash one, and the first fitting
        // row wins.
        if (row.blockCode == block && (row.command == command || row.flashCommand == command) &&
            static_cast<std::size_t>(row.dataLength) == dataLength)
            return row.lengthByte;
    }
    // For example, 300 data bytes are 0x12C, which leaves 0x2C, or 44.
    return static_cast<int>(dataLength & 0xFFu);
}

// Carries out one invocation. It keeps references to the invocation and both streams, so these
// must outlive it; the settings and port map are its own and are fixed once the constructor ends.
class Runner {
  public:
    Runner(const Invocation& inv, std::ostream& out, std::ostream& err)
        : inv_(inv),
          out_(out),
          err_(err),
          startup_(loadStartupSettings(std::filesystem::current_path())) {
        for (const std::string& w : startup_.warnings) err_ << "kestrix-cli: " << w << '\n';
        // The options must be applied before the port is mapped: they may change the settings, and
        // the device path has to be stored under the COM port number finally in force.
        applyLinkOptions(inv.link, startup_.settings);
        if (inv.link.serialDevice) ports_.set(startup_.settings.comPort, *inv.link.serialDevice);
    }

    int run() {
        const std::string& cmd = inv_.command;
        // Answered from the settings alone, without opening a link.
        if (cmd == "settings") {
            out_ << settingsJson(startup_, ports_.devicePath(startup_.settings.comPort)).dump()
                 << '\n';
            return kExitOk;
        }
        if (cmd == "par") return runPar();
        if (cmd == "listen") {
            if (settings().useTcp != 0) throw UsageError{"listen needs a serial link (--serial DEVICE)"};
            // Passes 0 when no count was typed, so the default count of the other commands does
            // not limit listening.
            return runListen(settings(), ports_, inv_.link, inv_.countGiven ? inv_.count : 0, out_,
                             err_);
        }
        if (cmd == "send") return runSend();
        if (cmd == "scan" || cmd == "diff" || cmd == "apply") {
            // A stream counts as a terminal only if it is the process's own standard stream and
            // its descriptor is a tty; a string stream given by a caller never does. The callback
            // uses `this`, which is fine because the plant commands finish before run() returns.
            const PlantRun plant{inv_,  settings(), ports_, out_, err_,
                                 &out_ == &std::cout && ::isatty(STDOUT_FILENO) == 1,
                                 &err_ == &std::cerr && ::isatty(STDERR_FILENO) == 1,
                                 [this](Exchange& exchange) { prepare(exchange); }};
            if (cmd == "scan") return runScan(plant);
            if (cmd == "diff") return runDiff(plant);
            return runApply(plant);
        }
        // What remains are the commands on one page; the first argument must name a known page by
        // now.
        const ScriptPage& page = *findScriptPage(inv_.args[0]);
        if (cmd == "read") return runRead(page);
        if (cmd == "write") return runWrite(page);
        return runInit(page);
    }

  private:
    const Invocation& inv_;
    std::ostream& out_;
    std::ostream& err_;
    StartupSettings startup_;
    link::ComPortMap ports_;

    const link::LinkSettings& settings() const { return startup_.settings; }

    link::TrafficLogLimits logLimits() const {
        link::TrafficLogLimits limits;
        // Widened to 64 bits before multiplying, so large sizes do not overflow int: 4096 MB gives
        // 4294967296 bytes. Limits without an option keep their defaults.
        if (inv_.link.logSizeMb)
            limits.maxFileBytes = static_cast<std::uint64_t>(*inv_.link.logSizeMb) * 1024 * 1024;
        if (inv_.link.logFiles) limits.files = *inv_.link.logFiles;
        return limits;
    }

    link::Request build(const ScriptPage& page, link::RequestKind kind,
                        std::span<const std::uint8_t> data = {}) const {
        // The page must have a request of this kind, since the row is dereferenced. The station
        // and module address come from the merged settings.
        const link::RequestRow* tableRow = link::findRequest(page.pageCode, kind);
        return link::buildRequest(*tableRow, settings().station, settings().moduleAddress, data,
                                  inv_.flash);
    }

    // --log and the head check, for every exchange before it opens.
    void prepare(Exchange& exchange) const {
        exchange.setHeadCheck(inv_.link.headCheck);
        if (!inv_.link.logFile) return;
        std::string error;
        // A log that cannot be started ends the command here, before anything is sent.
        if (!exchange.record(*inv_.link.logFile, logLimits(), &error))
            throw UsageError{"--log: " + error};
    }

    // Runs the request; prints each answer with `print`; the exit status of the answers.
    int transact(PageCode page, const link::Request& request, int count,
                 const std::function<void(const Answer&, Json&)>& print) {
        // Each call has its own exchange. prepare must come before open, so that the log and the
        // head check are in place for the first byte.
        cli::Exchange exchange(settings(), ports_, inv_.link.trace, err_);
        prepare(exchange);
        exchange.open();
        bool allOk = true;
        const bool complete = exchange.run(page, request, count, [&](const Answer& a) {
            // One bad answer settles the status for good, but the remaining answers are still
            // printed.
            if (a.outcome != link::kOutcomeOk) allOk = false;
            Json line = Json::object();
            print(a, line);
            out_ << line.dump() << '\n';
            // Flushed per answer, so a reader at the other end of a pipe sees each line as it
            // comes and not when a buffer fills.
            out_.flush();
        });
        // Both are needed: a run can stop early after good answers only, and a complete run can
        // hold a bad one.
        return complete && allOk ? kExitOk : kExitAnswerFailed;
    }

    // `page` is null for a raw send, whose line then carries no page name.
    static void addOutcome(const ScriptPage* page, const Answer& a, Json& line) {
        if (page) line.add("page", Json::string(std::string(page->name)));
        line.add("outcome", Json::string(a.outcome));
        line.add("received", Json::integer(a.received));
    }

    int runRead(const ScriptPage& page) {
        const link::Request request = build(page, page.readKind);
        const int expected = request.expectedAnswerLength;
        blocks::CsvLog csv;
        std::string csvError;
        // Opened before the exchange, so a path that cannot be written is reported without any
        // traffic on the link.
        if (inv_.csvPath && !csv.open(*inv_.csvPath, csvHeadings(page), &csvError))
            throw UsageError{"cannot write the CSV log " + csvError};
        const int status =
            transact(page.pageCode, request, inv_.count, [&](const Answer& a, Json& line) {
                addOutcome(&page, a, line);
                // As on the page: the block is taken whenever the whole answer arrived.
                if (a.received < expected ||
                    static_cast<int>(a.bytes.size()) < 8 + page.blockSize)
                    return;
                const auto block = std::span<const std::uint8_t>(a.bytes).subspan(
                    8, static_cast<std::size_t>(page.blockSize));
                appendBlockJson(page, block, line);
                // The row is written even when the outcome is not OK, and the outcome goes into
                // it. A failed row does not stop the reading; its error text is what the check
                // after the exchange looks at.
                if (csv.isOpen() &&
                    !csv.appendRow(std::chrono::system_clock::now(), a.outcome,
                                   csvValues(page, block), &csvError))
                    err_ << "kestrix-cli: the CSV log stopped: " << csvError << '\n';
            });
        // A CSV failure outranks the status of the answers, so a run with good answers and a
        // broken log still ends with 2.
        if (!csvError.empty()) return kExitUsage;
        return status;
    }

    // Pages without a layout are the calibration pages. csvValues makes the same choice, which
    // keeps the values in line with their headings.
    static std::vector<std::string> csvHeadings(const ScriptPage& page) {
        return page.layout ? blocks::moduleLogHeadings(*page.layout)
                           : blocks::calibration::meterLogHeadings();
    }
    static std::vector<std::string> csvValues(const ScriptPage& page,
                                              std::span<const std::uint8_t> block) {
        return page.layout ? blocks::moduleLogValues(*page.layout, block)
                           : blocks::calibration::meterLogValues(block);
    }

    int runWrite(const ScriptPage& page) {
        // The whole block is read, checked and cut before the link opens, so a refused file never
        // leads to a request.
        const std::vector<std::uint8_t> data = writeData(page, inv_.args[1]);
        const link::Request request = build(page, *page.writeKind, data);
        return transact(page.pageCode, request, 1,
                        [&](const Answer& a, Json& line) { addOutcome(&page, a, line); });
    }

    // Sends no data bytes; the page must have an initialise request in the table.
    int runInit(const ScriptPage& page) {
        const link::Request request = build(page, link::RequestKind::Initialise);
        return transact(page.pageCode, request, 1,
                        [&](const Answer& a, Json& line) { addOutcome(&page, a, line); });
    }

    int runSend() {
        std::vector<std::uint8_t> data;
        if (inv_.dataHex) data = *fromHex(*inv_.dataHex);
        // A length byte typed by the user wins, even if it disagrees with the data; only without
        // one is the table asked. The casts keep the low 8 bits.
        const auto lengthByte = static_cast<std::uint8_t>(
            inv_.lengthByte ? *inv_.lengthByte
                            : tableLengthByte(static_cast<std::uint8_t>(*inv_.block),
                                              static_cast<std::uint8_t>(*inv_.commandByte),
                                              data.size()));
        // Builds the frame from the typed bytes directly, so block and command need not be in the
        // request table; the answer length to wait for comes from the user too.
        const link::Request request = link::buildFrame(
            settings().station, settings().moduleAddress, static_cast<std::uint8_t>(*inv_.block),
            static_cast<std::uint8_t>(*inv_.commandByte), lengthByte, data, *inv_.expect);
        // A raw request belongs to no page: System merely fills the parameter, and the answer is
        // printed whole as hex instead of being decoded.
        return transact(PageCode::System, request, 1, [&](const Answer& a, Json& line) {
            addOutcome(nullptr, a, line);
            line.add("answer", Json::string(toHex(a.bytes)));
        });
    }

    // Works on the file alone, without a link: "get" prints one page, any other subcommand prints
    // all of them as one object keyed by page name.
    int runPar() {
        const auto file = readParameterFileOrFail(inv_.args[1]);
        if (inv_.args[0] == "get") {
            const ScriptPage& page = *findScriptPage(inv_.args[2]);
            out_ << blockJson(page, fileBlock(file, page)).dump() << '\n';
            return kExitOk;
        }
        Json all = Json::object();
        for (const blocks::ParameterFileBlock& b : blocks::parameterFileBlocks()) {
            const ScriptPage* page = nullptr;
            for (const ScriptPage& p : scriptPages()) {
                // The row without a page code stands for the system block, so it is paired with
                // the System page. Every row must find its page, as the pointer is used right
                // after the loop.
                if (b.page ? p.pageCode == *b.page : p.pageCode == PageCode::System) page = &p;
            }
            all.add(std::string(page->name), blockJson(*page, fileBlock(file, *page)));
        }
        out_ << all.dump() << '\n';
        return kExitOk;
    }
};

}  // namespace

int runCommandLine(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    std::string error;
    const auto inv = parseArguments(args, &error);
    if (!inv) {
        err << "kestrix-cli: " << error << '\n';
        return kExitUsage;
    }
    if (inv->help) {
        out << helpText();
        return kExitOk;
    }
    try {
        // The Runner is built inside the try block because its constructor already reads the
        // current folder and the settings, which can throw.
        return Runner(*inv, out, err).run();
    } catch (const UsageError& e) {
        err << "kestrix-cli: " << e.message << '\n';
        return kExitUsage;
    } catch (const std::exception& e) {
        err << "kestrix-cli: " << e.what() << '\n';
        return kExitUsage;
    }
}

}  // namespace kestrix::cli
