/*
 * Turns the command line into an Invocation, or into one error message, without touching a device
 * or opening a file. parseArguments works in passes: it first sorts the arguments into options and
 * positionals, then checks which options go together and with which command, then the number of
 * positionals, and last whether the named page supports the request. Each later pass relies on the
 * earlier ones, for instance when it indexes args. The helpers share a Cursor, which holds the
 * reading position and the place for the error text.
 */
#include "cli/options.h"

#include <charconv>
#include <limits>

#include "cli/integer_text.h"
#include "cli/page_json.h"
#include "cli/plant.h"

namespace kestrix::cli {
namespace {

// The engine's receive buffer holds 300 answer bytes; requests are at most 300 bytes long.
constexpr int kMaxAnswerLength = 300;
// Comes to 290, so --data with 290 bytes is accepted and with 291 is refused.
constexpr int kMaxDataLength = 300 - 10;

// Yields a long long, so callers can compare against their limits before narrowing to a smaller
// type.
std::optional<long long> parseInteger(std::string_view text) { return parseStrictInteger(text); }

// The position is shared between the main loop and the helpers: a helper that consumes a separate
// value moves i onto it, and the loop's own increment then steps past it. Passing a copy instead
// of a reference would make the loop read the value again as an argument.
struct Cursor {
    std::span<const std::string_view> args;
    std::size_t i = 0;
    std::string* error;

    // Always returns false, so a helper can report and leave in one statement. The error pointer
    // may be null, in which case the text is dropped and only the failure is passed on.
    bool fail(std::string why) {
        if (error) *error = std::move(why);
        return false;
    }
};

// The value of "--name VALUE" or "--name=VALUE".
bool takeValue(Cursor& c, std::string_view name, std::optional<std::string_view> inlineValue,
               std::string& value) {
    // An inline value wins even when it is empty: "--csv=" yields an empty string and leaves the
    // next argument alone. Options that cannot work with an empty value test for it themselves.
    if (inlineValue) {
        value = std::string(*inlineValue);
        return true;
    }
    // Compares i + 1 with the size, so an option standing last is reported instead of reading past
    // the end. The next argument is taken as it stands, even with a leading dash, which is what
    // lets "--station -1" work.
    if (c.i + 1 >= c.args.size()) return c.fail(std::string(name) + " needs a value");
    value = std::string(c.args[++c.i]);
    return true;
}

bool takeInteger(Cursor& c, std::string_view name, std::optional<std::string_view> inlineValue,
                 long long min, long long max, int& out) {
    std::string text;
    if (!takeValue(c, name, inlineValue, text)) return false;
    const auto v = parseInteger(text);
    // The range is tested on the wide value, so the cast below cannot change it. On failure out
    // keeps its old value, and the message quotes the text as typed along with both limits.
    if (!v || *v < min || *v > max)
        return c.fail(std::string(name) + ": \"" + text + "\" is not an integer from " +
                      std::to_string(min) + " to " + std::to_string(max));
    out = static_cast<int>(*v);
    return true;
}

// Held as long long to match the parsed value: 2147483648 is compared as that number and refused
// for kIntMax, not wrapped to a negative int.
constexpr long long kIntMin = std::numeric_limits<int>::min();
constexpr long long kIntMax = std::numeric_limits<int>::max();

bool takeHostPort(Cursor& c, std::string_view name, std::optional<std::string_view> inlineValue,
                  LinkOptions& link) {
    std::string text;
    if (!takeValue(c, name, inlineValue, text)) return false;
    // Splits at the last colon: "plc:502" gives host "plc" and port 502, and "a:b:502" gives host
    // "a:b". A colon in first place means an empty host and is refused like a missing colon.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return c.fail(std::string(name) + ": \"" + text + "\" is not HOST:PORT");
    const std::string host = text.substr(0, colon);
    const auto port = parseInteger(std::string_view(text).substr(colon + 1));
    // Port 0 is refused, and the upper limit is what makes the cast to uint16_t below lossless.
    if (!port || *port < 1 || *port > 65535)
        return c.fail(std::string(name) + ": the port of \"" + text +
                      "\" is not a number from 1 to 65535");
    // The link settings keep the address as text of at most 15 characters.
    if (host.size() > 15)
        return c.fail(std::string(name) + ": the host \"" + host +
                      "\" is longer than the 15 characters the link settings hold");
    // Both fields are written together and only after every check has passed, so a refused value
    // leaves neither of them changed.
    link.tcpHost = host;
    link.tcpPort = static_cast<std::uint16_t>(*port);
    return true;
}

}  // namespace

// Returns an empty optional on the first error found, with the reason in error when that pointer
// is not null. When several things are wrong, the order of the checks decides which one is named:
// a bad option value anywhere comes before a missing command, and that before a wrong number of
// arguments.
std::optional<Invocation> parseArguments(std::span<const std::string_view> args,
                                         std::string* error) {
    Invocation inv;
    Cursor c{args, 0, error};
    std::vector<std::string> positional;
    // Goes through a plain int so that the optional is filled only on success. Later checks read
    // "has a value" as "was given", which keeps an explicit 0 distinct from an option left out. An
    // option given twice keeps the last value.
    auto integer = [&](std::string_view name, std::optional<std::string_view> value, long long min,
                       long long max, std::optional<int>& out) {
        int v = 0;
        if (!takeInteger(c, name, value, min, max, v)) return false;
        out = v;
        return true;
    };
    // The index lives in the cursor because takeValue may advance it during a pass. For "--baud
    // 9600 read" the first pass ends on "9600", and the next one starts at "read".
    for (; c.i < args.size(); ++c.i) {
        std::string_view arg = args[c.i];
        // Only notes the wish and goes on, so a bad option later on the line is still reported as
        // an error instead of the help being shown.
        if (arg == "-h" || arg == "--help") {
            inv.help = true;
            continue;
        }
        // Whatever does not begin with two dashes is positional, including a lone "-", which write
        // takes as its FILE for standard input. A bare "--" passes this test as an option and ends
        // up as an unknown one; it does not mark the end of the options.
        if (arg.size() < 2 || arg.substr(0, 2) != "--") {
            positional.emplace_back(arg);
            continue;
        }
        std::optional<std::string_view> value;
        std::string_view name = arg;
        // Splits at the first equals sign, so a value may contain more of them: "--csv=a=b.csv"
        // gives the name "--csv" and the value "a=b.csv". Without a sign, value stays empty and
        // the helpers look to the next argument.
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        bool ok = true;
        if (name == "--tcp") {
            ok = takeHostPort(c, name, value, inv.link);
        } else if (name == "--serial") {
            std::string device;
            ok = takeValue(c, name, value, device);
            // An empty text gets this far through "--serial=" or a quoted empty argument, and
            // takeValue itself accepts both.
            if (ok && device.empty()) ok = c.fail("--serial needs a device path");
            if (ok) inv.link.serialDevice = device;
        } else if (name == "--baud") {
            ok = integer(name, value, 1, kIntMax, inv.link.baudRate);
        } else if (name == "--station") {
            // The whole int range is allowed here, negatives included; the reduction to the low 8
            // bits that the help text mentions is not done by the parser.
            ok = integer(name, value, kIntMin, kIntMax, inv.link.station);
        } else if (name == "--address") {
            ok = integer(name, value, kIntMin, kIntMax, inv.link.moduleAddress);
        } else if (name == "--timeout") {
            ok = integer(name, value, 0, kIntMax, inv.link.timeoutMs);
        } else if (name == "--interval") {
            ok = integer(name, value, 0, kIntMax, inv.link.intervalMs);
        } else if (name == "--log") {
            std::string path;
            ok = takeValue(c, name, value, path);
            if (ok && path.empty()) ok = c.fail("--log needs a file path");
            if (ok) inv.link.logFile = path;
        } else if (name == "--log-size") {
            // The limit is in megabytes: the largest value, 4095, becomes 4293918720 bytes when
            // runListen multiplies it by 1024 * 1024 in 64 bits.
            ok = integer(name, value, 1, 4095, inv.link.logSizeMb);
        } else if (name == "--log-files") {
            ok = integer(name, value, 1, 1000, inv.link.logFiles);
        } else if (name == "--trace" && !value) {
            // A switch matches only without an inline value. "--trace=1" therefore fails this
            // condition and all the later ones, and is reported as an unknown option.
            inv.link.trace = true;
        } else if (name == "--no-head-check" && !value) {
            // The one switch that clears a flag: headCheck is true by default.
            inv.link.headCheck = false;
        } else if (name == "--flash" && !value) {
            inv.flash = true;
        } else if (name == "--dry-run" && !value) {
            inv.dryRun = true;
        } else if (name == "--backup") {
            std::string path;
            ok = takeValue(c, name, value, path);
            if (ok && path.empty()) ok = c.fail("--backup needs a file name");
            if (ok) inv.backupPath = path;
        } else if (name == "--count") {
            // Uses a local optional because count is a plain int with default 1. countGiven
            // records that the option was present, so "--count 1" with a command that takes no
            // count is still refused below, although the number equals the default.
            std::optional<int> n;
            ok = integer(name, value, 1, kIntMax, n);
            if (ok) {
                inv.count = *n;
                inv.countGiven = true;
            }
        } else if (name == "--csv") {
            std::string path;
            ok = takeValue(c, name, value, path);
            if (ok) inv.csvPath = path;
        } else if (name == "--block") {
            // Limited to one byte, and kept optional because 0 is a valid block: send has to tell
            // "--block 0" from no --block.
            ok = integer(name, value, 0, 255, inv.block);
        } else if (name == "--command") {
            ok = integer(name, value, 0, 255, inv.commandByte);
        } else if (name == "--expect") {
            // Capped at the size of the receive buffer, as no longer answer could be held; 0 is
            // accepted.
            ok = integer(name, value, 0, kMaxAnswerLength, inv.expect);
        } else if (name == "--length-byte") {
            ok = integer(name, value, 0, 255, inv.lengthByte);
        } else if (name == "--data") {
            std::string hex;
            ok = takeValue(c, name, value, hex);
            // Stored as text and not yet decoded. Whether it is valid hex is checked further down,
            // once the command is known to be send.
            if (ok) inv.dataHex = hex;
        } else {
            // Quotes the whole argument and not just the name, so a switch wrongly given a value
            // shows that value in the message.
            ok = c.fail("unknown option " + std::string(arg));
        }
        // The helper that failed has already stored its message, so nothing is added here.
        if (!ok) return std::nullopt;
    }
    // Leaves before the checks on commands and combinations, so "--help" works alone and so does
    // "read --help" without a page. The command and args fields are still empty at this point, so
    // callers must test help first.
    if (inv.help) return inv;
    // Refused instead of ignored, since without a log file the two limits would have no effect.
    if ((inv.link.logSizeMb || inv.link.logFiles) && !inv.link.logFile) {
        c.fail("--log-size and --log-files belong to --log");
        return std::nullopt;
    }
    // applyLinkOptions would otherwise store the TCP address and then switch the link to serial,
    // so the pair has no clear meaning.
    if (inv.link.tcpHost && inv.link.serialDevice) {
        c.fail("--tcp and --serial exclude each other");
        return std::nullopt;
    }
    // Also guards the two lines below: front() and begin() + 1 need at least one element.
    if (positional.empty()) {
        c.fail("no command given (see --help)");
        return std::nullopt;
    }
    inv.command = positional.front();
    // The command word itself is left out, so args[0] is the first word after it: "read ao" gives
    // command "read" and args {"ao"}.
    inv.args.assign(positional.begin() + 1, positional.end());

    // Does the same job as fail for this function's own return type, so each check below can
    // report and return in one statement.
    auto usage = [&](std::string why) -> std::optional<Invocation> {
        c.fail(std::move(why));
        return std::nullopt;
    };
    const std::string& cmd = inv.command;
    const bool isSend = cmd == "send";
    // This block of checks refuses an option that its command would not use, so a misplaced
    // --flash or --dry-run stops the run instead of being silently dropped. It comes before the
    // command name is checked: "foo --flash" is reported for the flag, not for the unknown
    // command. A new command that takes one of these options has to be added to the matching
    // condition.
    if (!isSend && (inv.block || inv.commandByte || inv.expect || inv.lengthByte || inv.dataHex))
        return usage("--block, --command, --expect, --length-byte and --data belong to send");
    const bool isPlant = cmd == "diff" || cmd == "apply";
    if (inv.flash && cmd != "read" && cmd != "write" && !isPlant)
        return usage("--flash belongs to read, write, diff and apply");
    if ((inv.dryRun || inv.backupPath) && cmd != "apply")
        return usage("--dry-run and --backup belong to apply");
    if (inv.countGiven && cmd != "read" && cmd != "listen")
        return usage("--count belongs to read and listen");
    if (inv.csvPath && cmd != "read") return usage("--csv belongs to read");

    // Demands an exact number of positionals and puts the expected form into the message. Options
    // in that form do not count, because the loop has already taken them out: "read ao --count 3"
    // leaves one argument. A true result is also what makes the later args[0] and args[2] accesses
    // valid.
    auto wantArgs = [&](std::size_t n, const char* form) -> bool {
        if (inv.args.size() == n) return true;
        c.fail(std::string("usage: kestrix-cli [LINK OPTIONS] ") + form);
        return false;
    };
    if (cmd == "settings") {
        if (!wantArgs(0, "settings")) return std::nullopt;
    } else if (cmd == "read") {
        if (!wantArgs(1, "read PAGE [--flash] [--count N] [--csv FILE]")) return std::nullopt;
    } else if (cmd == "write") {
        if (!wantArgs(2, "write PAGE [--flash] FILE")) return std::nullopt;
    } else if (cmd == "init") {
        if (!wantArgs(1, "init PAGE")) return std::nullopt;
    } else if (cmd == "listen") {
        if (!wantArgs(0, "listen --serial DEVICE --baud N [--log FILE] [--count N]"))
            return std::nullopt;
        // Refuses only an explicit --tcp. Without it a stored TCP setting does no harm here,
        // because runListen opens the serial device without looking at useTcp.
        if (inv.link.tcpHost) return usage("listen needs a serial link (--serial DEVICE)");
    } else if (cmd == "scan") {
        // The address list is optional, so this takes zero or one argument and cannot use
        // wantArgs. The parsed list is thrown away; the call only brings a bad list to light
        // before a link is opened.
        if (inv.args.size() > 1) return usage("usage: kestrix-cli [LINK OPTIONS] scan [ADDRESSES]");
        if (!inv.args.empty() && !parseAddressList(inv.args[0]))
            return usage("scan: \"" + inv.args[0] +
                         "\" is not an address list such as 0-255, 7 or 0-6,255");
    } else if (cmd == "diff") {
        if (!wantArgs(2, "diff PAGE|all [--flash] FILE")) return std::nullopt;
    } else if (cmd == "apply") {
        if (!wantArgs(2, "apply PAGE|all [--flash] [--dry-run] [--backup FILE] FILE"))
            return std::nullopt;
    } else if (isSend) {
        if (!wantArgs(0, "send --block B --command C --expect N [--data HEX]")) return std::nullopt;
        // Tests presence, not value, so "--block 0 --command 0 --expect 0" passes.
        if (!inv.block || !inv.commandByte || !inv.expect)
            return usage("send needs --block, --command and --expect");
        if (inv.dataHex) {
            // Decoded here only to check form and length; the Invocation carries the original
            // text, and whoever builds the request has to decode it again.
            const auto data = fromHex(*inv.dataHex);
            if (!data) return usage("--data: \"" + *inv.dataHex + "\" is not hex bytes");
            if (static_cast<int>(data->size()) > kMaxDataLength)
                return usage("--data: at most " + std::to_string(kMaxDataLength) + " bytes");
        }
    } else if (cmd == "par") {
        // The subcommand is read from args[0] next, so an empty list has to leave first.
        if (inv.args.empty()) return usage("usage: kestrix-cli par show FILE | par get FILE PAGE");
        if (inv.args[0] == "show") {
            if (!wantArgs(2, "par show FILE")) return std::nullopt;
        } else if (inv.args[0] == "get") {
            // The count includes the subcommand word: "get", FILE and PAGE make three.
            if (!wantArgs(3, "par get FILE PAGE")) return std::nullopt;
        } else {
            return usage("unknown par command \"" + inv.args[0] + "\" (show or get)");
        }
    } else {
        // The chain above doubles as the list of known commands; one without a branch here is
        // refused even if the rest of the program handles it.
        return usage("unknown command \"" + cmd + "\" (see --help)");
    }

    // PAGE arguments: known names, and requests the page has.
    std::string pageName;
    if (cmd == "read" || cmd == "write" || cmd == "init") pageName = inv.args[0];
    // For "all" the name stays empty and the page checks below are skipped, so whatever depends on
    // a single page must be settled later by the command itself.
    if (isPlant && inv.args[0] != "all") pageName = inv.args[0];
    // Index 2 exists because "par get" was held to exactly three arguments above.
    if (cmd == "par" && inv.args[0] == "get") pageName = inv.args[2];
    if (!pageName.empty()) {
        // Null for an unknown name, so this test has to come before the checks below, which all
        // read through the pointer.
        const ScriptPage* page = findScriptPage(pageName);
        if (!page)
            return usage("unknown page \"" + pageName + "\" (one of " + scriptPageNames() + ")");
        if (inv.flash && !page->hasFlashBox)
            return usage("page " + pageName +
                         " has no FLASH box (its block is read as the page reads it)");
        // A page qualifies through its layout; the power meter page is let through by its code, as
        // the one exception that needs no layout.
        if (inv.csvPath && !page->layout && page->pageCode != link::PageCode::PowerMeter)
            return usage("page " + pageName +
                         " has no CSV log (the seven module pages and meter have one)");
        // Covers diff as well, although it writes nothing: it compares the fields that the page's
        // write would send, so a page without a write has nothing to compare.
        if ((cmd == "write" || isPlant) && !page->writeKind)
            return usage("page " + pageName + " writes no block");
        if (cmd == "init" && !page->hasInitialise)
            return usage("page " + pageName + " has no initialise request");
        if (cmd == "par" && !page->inParameterFile)
            return usage("page " + pageName + " is not in a parameter file");
    }
    return inv;
}

// The text is a raw string, printed with its line breaks and indentation exactly as they stand
// here. The HELP delimiter is needed because the text itself contains a closing parenthesis
// followed by a quote, as in "电流(A)", which would end a plain raw string. Option names, command
// forms and limits are repeated here by hand, so a change in parseArguments has to be made in this
// text too.
std::string helpText() {
    return R"HELP(kestrix-cli [LINK OPTIONS] COMMAND [ARGS]

Sends the requests of the tool's pages from scripts, built by the same code as the window's.

LINK OPTIONS (default: the link settings that the tool itself would load in the current directory:
"PC通讯参数.cfg", else "VarnelCOMCFG.vnl", with time-out 5000 and keep-alive 100 set first,
module address 0 and interval 500)
  --tcp HOST:PORT          use the TCP link
  --serial DEVICE          use the serial link on DEVICE (a path such as /dev/ttyUSB0)
  --baud N                 baud rate of the serial link
  --station N              station number (low 8 bits go on the wire)
  --address N              module address (low 8 bits go on the wire)
  --timeout MS             answer time-out
  --interval MS            pause between two reads of --count
  --trace                  every frame sent and received, in hex, on standard error
                           ("> " sent as on the wire, "< " received; on TCP the answer is shown
                           as the engine hands it over, without the six-byte prefix)
  --log FILE               append every frame to FILE as it goes over the wire, one line each:
                           TIME, direction (">" request, "<" answer, "!" stale input discarded),
                           page, outcome, hex as on the wire; tab-separated, the same format as
                           the window's "记录到文件", written line by line so a kill loses at
                           most the last line
  --log-size MB            start a new FILE when it would grow past MB megabytes (default 10)
  --log-files N            keep FILE and N-1 older ones, FILE.1 the newest (default 5)
  --no-head-check          take an answer whatever its head says, for a controller that does not
                           echo the request's function code, module address and block code
                           (by default an answer to another request is passed over; when only
                           such answers come, the outcome is "应答不符")

COMMANDS
  settings                       the link settings in force, as JSON
  read PAGE [--flash] [--count N] [--csv FILE]
                                 read the page's block; one JSON object per answer on its own
                                 line; --csv FILE also writes the page's CSV log to FILE
  write PAGE [--flash] FILE      write the page's block from FILE: a parameter file (.par) or JSON as read prints it
  init PAGE                      the initialise request of the page
  send --block B --command C --expect N [--data HEX] [--length-byte L]
                                 one request built from these values; prints the outcome and the
                                 answer in hex. The length byte is that of the pages' request
                                 with the same block, command and data length (the calibration
                                 writes send 0), else the data length's low 8 bits;
                                 --length-byte overrides both.
  listen [--count N]             listen only, on the serial link: sends nothing and prints each
                                 frame that another master and the modules exchange, one line
                                 each in the --log format (requests ">", answers "<" with their
                                 outcome: 通讯正常, CRC 校验错误, 无应答, 无请求, 噪声); frames end at
                                 a silence of 3.5 characters (1.75 ms above 19200 baud) or by
                                 their CRC. Until SIGINT/SIGTERM, or N exchanges with --count
  par show FILE                  the eight blocks of a parameter file, as JSON
  par get FILE PAGE              one block of a parameter file, as JSON as read prints it
  scan [ADDRESSES]               which module addresses answer (default 0-255; "7", "0-6,255"),
                                 and with which kind of module (see SCAN)
  diff PAGE|all [--flash] FILE   the device's blocks beside FILE's, field by field (see DIFF)
  apply PAGE|all [--flash] [--dry-run] [--backup BACKUP] FILE
                                 write the blocks that differ from FILE, then read each back
                                 (see APPLY)

PAGE is one of: system, rtd-cal, rtd-acq, ai-acq, ao, pi, rtd-eng, ai-eng, ai-cal, ao-cal, meter.
  --flash (commands 3 and 4) is for the seven module pages, which have a "FLASH" box. ai-cal and
  ao-cal always read and write FLASH (their FLASH block); meter reads the meter values and
  writes nothing; system reads the system information and writes nothing. Numbers may be given
  in decimal or as 0x hex, with at most one sign and nothing else (no blanks, no exponent).

JSON OF A BLOCK
  One object per answer: "page", "outcome" ("通讯正常", "CRC 校验错误", "超时", "应答不符" or ""),
  "received" (bytes received), then, when the whole answer arrived, the block:
  - one key per grid column, the page's own heading ("PI计数", "PI总计数", ...), an array by
    channel; integers as integers, floats as the single-precision value printed so that it
    reads back to the same float (null for one that is not finite);
  - "module_text": the module's two texts joined, decoded from GBK (module pages);
  - fields that no column shows: "_temperature_max", "_temperature_min" (rtd-cal),
    "_output_mode", "_reserved_word" (ao), "_phase_loss_mask" (meter);
  - "_raw": the whole block in hex; every other byte without a key (reserved bytes) lives here.
  system shows "状态", "错误信息", "版本"; meter shows the display's rows by phase A, B, C and
  total ("电流(A)", ..., "断相状况") and "电网频率(Hz)".
  An answer that stays short prints its outcome and no block.

WRITE
  FILE ending in ".par": the page's block from the parameter file (which must be 1052 bytes);
  ai-acq writes its first 96 bytes, as the page does. "-" reads JSON from standard input.
  Any other FILE: one JSON object as read or "par get" prints it. "_raw" is required and is the
  base of the block; each key present replaces its field, a key left out keeps the value in
  "_raw" (null keeps it too). "page", "outcome", "received", "module_text" and the derived texts
  are accepted and not written: module texts go back as they stand in "_raw". An unknown key, a
  wrong channel count or a value that does not fit its field (u16 0..65535, u32 0..4294967295,
  float within single precision) is an error and nothing is sent. ai-cal and ao-cal send their
  unused record bytes as 0 and add no offset, as their pages do with an offset of 0.

SCAN
  At each address, the read of each kind of module, shortest answer first: controller (system
  information), pi, ao, rtd (rtd-acq), ai (ai-eng, which AI modules answer in either mode).
  The time-out is 200 ms unless --timeout gives it (on a serial link, counted beyond the wire
  time of each read's request and answer). Before it starts, the scan states its worst-case
  time on standard error (opening the link, then addresses x reads x (time-out + wire time)),
  and shows its progress there. One JSON line per address that answered: {"address": N, "modules": [{"kind",
  "page", "outcome", "module_text" | "状态", "错误信息", "版本"}]} (a read that came back short
  or corrupt shows its "outcome" and "received"). On a terminal, a table instead.

DIFF
  FILE: a parameter file (.par), the JSON of one block as read prints it, or for "all" an
  object of pages as "par show" prints it; "all" takes every page of FILE that writes a block.
  Compared are the fields that the page's write sends, by column heading and channel (1 is the
  grid's first row), and the bytes within the write that no field names; not compared are the
  module texts, what the write does not send (ai-acq's read-only columns) and the module's own
  readings of its inputs, which it refreshes ("温度", "电阻", their processed values, "工程值",
  "原始值", "PI计数", "PI总计数", ...). --flash compares the FLASH copy (commands 1 and 3 as
  for read). One JSON line per page: {"page", "memory" ("RAM" or "FLASH"), "equal",
  "differences": [{"field", "channel", "device", "file"}]}; on a terminal, a table.

APPLY
  Reads every block of PAGE (or all) first; when one does not come whole nothing is written.
  Before the first write, the device's blocks are saved: to BACKUP, else beside FILE as
  STEM.backup-YYYYMMDDTHHMMSSZ-LINK-ADDRESS.par (for all pages of a parameter file) or .json,
  a name that is never written over; "apply" of the backup undoes the apply. Then each block
  that differs is written (the device's block with FILE's compared fields, so the module's
  readings and texts go back as they are) and read back. One JSON line per page: "result" is
  "unchanged", "written and verified" (with "differences"), "mismatch" (with "fields", each
  "read_back" beside "written"), "write failed" or "read-back failed" (with "outcome"), "not
  written" (after a failure), or with --dry-run "would write" (with "differences"; nothing is
  written, no backup is made). A last line sums up: {"dry_run", "unchanged", "written",
  "mismatch", "failed", "backup"}.

CSV LOG (--csv, the seven module pages and meter; the same file as the page's "记录CSV")
  UTF-8 with a byte-order mark, lines ended by CR LF. Heading row "时间", "结果", then one column
  per grid cell headed "<heading> <channel>" ("电流值 1", ...; meter: "电流(A) A相", ...). One
  row per answer whose whole block arrived: local time with milliseconds and UTC offset
  (2026-12-22T07:05:01.123+08:00), the outcome, the values as the grid shows them. Each row is
  written out as it comes. FILE must be a regular file (created or emptied).

EXIT STATUS
  0 every answer was "通讯正常" (diff: the device equals FILE; apply: every block unchanged or
  written and verified); 1 an answer was not (a link failure; scan: no address answered);
  2 a usage error or a file that cannot be read or written (the message on standard error names
  it); 3 diff: the device differs, apply --dry-run: it would write; 4 apply: a block did not
  read back as written.
)HELP";
}

}  // namespace kestrix::cli
