/*
 * Builds the link settings a command starts from and renders them as JSON. loadStartupSettings
 * works in layers: fixed values, then at most one settings file, then two more fixed values.
 * applyLinkOptions lays the command-line options over that record, and settingsJson prints
 * whatever record it is handed together with its source. The order carries the meaning, because
 * each layer overwrites fields set by the layer before it.
 */
#include "cli/link_defaults.h"

#include <span>

#include "cli/page_json.h"

namespace kestrix::cli {

StartupSettings loadStartupSettings(const std::filesystem::path& dir) {
    StartupSettings s;
    // Set before the loads, so that a record that loads can replace them; with no file they stand.
    s.settings.ipTextLength = 0;
    s.settings.timeoutMs = 5000;
    s.settings.keepAlivePeriodMs = 100;
    const auto imported = link::loadImportedSettings(s.settings, dir);
    // Stays Missing when the imported file loads, so the loop below has nothing to report for a
    // file that was never tried.
    auto own = link::SettingsLoad::Missing;
    if (imported == link::SettingsLoad::Loaded) {
        s.source = link::kImportedSettingsFileName;
    } else {
        own = link::loadLinkSettings(s.settings, dir);
        s.source = own == link::SettingsLoad::Loaded ? link::kLinkSettingsFileName : "defaults";
    }
    // Every record passed over is named, as the window names it on its status line.
    for (const auto& [load, name] : {std::pair{imported, link::kImportedSettingsFileName},
                                     std::pair{own, link::kLinkSettingsFileName}}) {
        const std::string file = name;
        switch (load) {
            case link::SettingsLoad::Truncated:
                s.warnings.push_back(file + " is shorter than its record and was not used");
                break;
            case link::SettingsLoad::NotRegular:
                s.warnings.push_back("不是普通文件: " + (dir / file).string());
                break;
            case link::SettingsLoad::Unreadable:
                s.warnings.push_back(file + " cannot be read and was not used");
                break;
            // A missing file is an ordinary case and gives no warning: with neither file present,
            // source is "defaults" and warnings stays empty.
            case link::SettingsLoad::Loaded:
            case link::SettingsLoad::Missing: break;
        }
    }
    // Assigned after the load, so values for these two fields in either file never take effect;
    // --address and --interval can still change them later.
    s.settings.moduleAddress = 0;
    s.settings.intervalMs = 500;
    return s;
}

void applyLinkOptions(const LinkOptions& o, link::LinkSettings& s) {
    if (o.tcpHost) {
        s.useTcp = 1;
        s.setIpAddress(*o.tcpHost);
        // Read without a check of its own: tcpHost must never be set without tcpPort, which
        // parseArguments ensures.
        s.tcpPort = *o.tcpPort;
    }
    if (o.serialDevice) s.useTcp = 0;
    if (o.baudRate) s.baudRate = *o.baudRate;
    if (o.station) s.station = *o.station;
    if (o.moduleAddress) s.moduleAddress = *o.moduleAddress;
    if (o.timeoutMs) s.timeoutMs = *o.timeoutMs;
    if (o.intervalMs) s.intervalMs = *o.intervalMs;
}

Json settingsJson(const StartupSettings& startup, const std::string& serialDevice) {
    const link::LinkSettings& s = startup.settings;
    Json j = Json::object();
    j.add("source", Json::string(startup.source));
    j.add("link", Json::string(s.useTcp != 0 ? "tcp" : "serial"));
    j.add("station", Json::integer(s.station));
    j.add("module_address", Json::integer(s.moduleAddress));
    j.add("interval_ms", Json::integer(s.intervalMs));
    j.add("timeout_ms", Json::integer(s.timeoutMs));
    j.add("com_port", Json::integer(s.comPort));
    j.add("serial_device", Json::string(serialDevice));
    j.add("baud_rate", Json::integer(s.baudRate));
    j.add("data_bits", Json::integer(s.dataBits));
    j.add("stop_bits_code", Json::integer(s.stopBitsCode));
    j.add("parity_code", Json::integer(s.parityCode));
    // The address text comes from a file and may hold any bytes: the JSON shows each byte that
    // is not UTF-8 as U+FFFD, and the bytes themselves in hex.
    j.add("ip_address", Json::string(s.ipAddress()));
    // One named copy supplies both the pointer and the length of the span below, so the two always
    // describe the same string.
    const std::string ip = s.ipAddress();
    j.add("ip_address_hex",
          Json::string(toHex(std::span(reinterpret_cast<const std::uint8_t*>(ip.data()), ip.size()))));
    j.add("tcp_port", Json::integer(s.tcpPort));
    j.add("keep_alive_ms", Json::integer(s.keepAlivePeriodMs));
    return j;
}

}  // namespace kestrix::cli
