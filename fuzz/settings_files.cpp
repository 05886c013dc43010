// LoadImportedSettings and LoadLinkSettings on arbitrary file contents: the same bytes are written
// as both settings files, and each load must take exactly its record, or nothing of it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/scratch_dir.h"
#include "link/link_settings.h"

using namespace kestrix::link;

namespace {

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// Settings whose every field differs from the defaults and from what a record sets.
LinkSettings Before() {
    LinkSettings s;
    s.useTcp = 7;
    s.station = 11;
    s.moduleAddress = 12;
    s.intervalMs = 13;
    s.comPort = 14;
    s.baudRate = 15;
    s.dataBits = 16;
    s.stopBitsCode = 17;
    s.parityCode = 18;
    s.importedByte = 19;
    s.importedWord = 20;
    s.timeoutMs = 21;
    s.setIpAddress("9.9.9.9");
    s.tcpPort = 22;
    s.keepAlivePeriodMs = 23;
    return s;
}

bool Same(const LinkSettings& a, const LinkSettings& b) { return a.Encode() == b.Encode(); }

void CheckImported(const std::uint8_t* data, std::size_t size) {
    const LinkSettings before = Before();
    LinkSettings s = before;
    const SettingsLoad result = LoadImportedSettings(s, kestrix::fuzz::ScratchDir());
    (void)LinkSettingsDisplay(s);
    if (size < kImportedRecordSize) {
        Require(result == SettingsLoad::Truncated, "short imported record reported truncated");
        Require(Same(s, before), "short imported record changes nothing");
        return;
    }
    Require(result == SettingsLoad::Loaded, "whole imported record loaded");
    // Never from this file, whatever it holds.
    Require(s.timeoutMs == before.timeoutMs && s.keepAlivePeriodMs == before.keepAlivePeriodMs &&
                s.moduleAddress == before.moduleAddress && s.intervalMs == before.intervalMs,
            "imported record leaves time-out, keep-alive, address and interval");
    if (data[0] == 0) {
        Require(s.useTcp == 0 && s.station == data[17] && s.comPort == data[18] &&
                    s.dataBits == data[25] && s.parityCode == data[26] &&
                    s.stopBitsCode == data[27] && s.importedByte == data[24],
                "serial half taken byte for byte");
        Require(s.ipAddress() == before.ipAddress() && s.tcpPort == before.tcpPort,
                "serial half leaves the TCP fields");
    } else if (data[0] == 1) {
        char dotted[16];
        std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", data[32], data[33], data[34],
                      data[35]);
        Require(s.useTcp == 1 && s.ipAddress() == dotted &&
                    s.tcpPort == static_cast<std::uint16_t>(data[36] | (data[37] << 8)),
                "TCP half taken");
        Require(s.baudRate == before.baudRate && s.comPort == before.comPort,
                "TCP half leaves the serial fields");
    } else {
        Require(Same(s, before), "other link types change nothing");
    }
}

void CheckOwn(const std::uint8_t* data, std::size_t size) {
    const LinkSettings before = Before();
    LinkSettings s = before;
    const SettingsLoad result = LoadLinkSettings(s, kestrix::fuzz::ScratchDir());
    (void)LinkSettingsDisplay(s);
    if (size < kLinkRecordSize) {
        Require(result == SettingsLoad::Truncated, "short record reported truncated");
        Require(Same(s, before), "short record changes nothing");
        return;
    }
    Require(result == SettingsLoad::Loaded, "whole record loaded");
    Require(s.dataBits == 8 && s.stopBitsCode == 0 && s.parityCode == 0,
            "eight data bits, one stop bit, no parity whatever the file held");
    const auto image = s.Encode();
    for (std::size_t i = 0; i < kLinkRecordSize; ++i) {
        if (i >= 24 && i < 36) continue;  // the serial format fields forced above
        Require(image[i] == data[i], "record taken byte for byte");
    }
    const std::string ip = s.ipAddress();
    Require(ip.size() <= s.ipText.size() && ip.find('\0') == std::string::npos,
            "address never reaches past its field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = kestrix::fuzz::ScratchDir();
    kestrix::fuzz::WriteFile(dir / kImportedSettingsFileName, data, size);
    kestrix::fuzz::WriteFile(dir / kLinkSettingsFileName, data, size);
    CheckImported(data, size);
    CheckOwn(data, size);
    return 0;
}
