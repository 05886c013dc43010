#include "cli/link_defaults.h"

namespace kestrix::cli {

StartupSettings loadStartupSettings(const std::filesystem::path& dir) {
    StartupSettings s;
    s.settings.ipTextLength = 0;
    s.settings.timeoutMs = 5000;
    s.settings.keepAlivePeriodMs = 100;
    const auto imported = link::loadImportedSettings(s.settings, dir);
    if (imported == link::SettingsLoad::Loaded) {
        s.source = link::kImportedSettingsFileName;
    } else {
        const auto own = link::loadLinkSettings(s.settings, dir);
        s.source = own == link::SettingsLoad::Loaded ? link::kLinkSettingsFileName : "defaults";
        if (own == link::SettingsLoad::Truncated)
            s.warnings.push_back(std::string(link::kLinkSettingsFileName) +
                                 " is shorter than its record and was not used");
    }
    if (imported == link::SettingsLoad::Truncated)
        s.warnings.insert(s.warnings.begin(), std::string(link::kImportedSettingsFileName) +
                                                  " is shorter than its record and was not used");
    s.settings.moduleAddress = 0;
    s.settings.intervalMs = 500;
    return s;
}

void applyLinkOptions(const LinkOptions& o, link::LinkSettings& s) {
    if (o.tcpHost) {
        s.useTcp = 1;
        s.setIpAddress(*o.tcpHost);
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
    j.add("ip_address", Json::string(s.ipAddress()));
    j.add("tcp_port", Json::integer(s.tcpPort));
    j.add("keep_alive_ms", Json::integer(s.keepAlivePeriodMs));
    return j;
}

}  // namespace kestrix::cli
