#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "cli/exchange.h"
#include "cli/options.h"
#include "link/com_port_map.h"
#include "link/link_settings.h"

// The commands for many controllers: scan (which addresses answer, with which modules), diff
// (the device's blocks beside a file's) and apply (write what differs, read it back).
namespace kestrix::cli {

constexpr int kExitDifferent = 3;  // diff: the device differs; apply --dry-run: it would write
constexpr int kExitMismatch = 4;   // apply: a block did not read back as it was written

struct PlantRun {
    const Invocation& inv;
    const link::LinkSettings& settings;
    const link::ComPortMap& ports;
    std::ostream& out;
    std::ostream& err;
    bool table;             // a readable table instead of JSON lines
    bool progressInPlace;   // standard error is a terminal: progress rewrites one line
    // Sets up each exchange before it opens: --log, the head check (throws UsageError).
    std::function<void(Exchange&)> prepare;
};

int runScan(const PlantRun& run);
int runDiff(const PlantRun& run);
int runApply(const PlantRun& run);

// "0-255", "7", "0-6,255": the addresses in ascending order, each once; empty for a text that is
// not such a list of numbers from 0 to 255.
std::optional<std::vector<int>> parseAddressList(std::string_view text);

// The scan's time-out when --timeout is not given.
constexpr int kScanTimeoutMs = 200;

}  // namespace kestrix::cli
