#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/options.h"
#include "link/link_settings.h"

namespace kestrix::cli {

struct StartupSettings {
    link::LinkSettings settings;
    std::string source;                 // the file the settings came from, or "defaults"
    std::vector<std::string> warnings;  // files passed over (shorter than their record)
};

// The link settings that the tool loads in `dir` at start-up: time-out 5000 and keep-alive 100
// first, then "PC通讯参数.cfg", else "VarnelCOMCFG.vnl"; then module address 0 and interval 500,
// which leaving the system page puts into them.
StartupSettings loadStartupSettings(const std::filesystem::path& dir);

// The link options over the settings. --serial DEVICE chooses the serial link; the device itself
// is not part of the record (see the command's port map).
void applyLinkOptions(const LinkOptions& options, link::LinkSettings& settings);

// The settings as the "settings" command prints them; `serialDevice` is the node the COM port
// number opens.
Json settingsJson(const StartupSettings& startup, const std::string& serialDevice);

}  // namespace kestrix::cli
