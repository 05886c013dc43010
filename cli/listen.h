#pragma once

#include <ostream>

#include "cli/options.h"
#include "link/com_port_map.h"
#include "link/link_settings.h"

namespace kestrix::cli {

// kestrix-cli listen: opens the serial link of the settings, sends nothing, and prints every
// frame heard on it (another master's requests and the answers to them) as a line of the
// recording format, also into --log FILE. Ends after `count` exchanges when count > 0, else
// at SIGINT or SIGTERM. Exit status 0, or 1 when the port cannot be opened.
int runListen(const link::LinkSettings& settings, const link::ComPortMap& ports,
              const LinkOptions& options, int count, std::ostream& out, std::ostream& err);

}  // namespace kestrix::cli
