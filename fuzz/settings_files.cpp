// loadImportedSettings and loadLinkSettings on arbitrary file contents: the same bytes are written
// as both settings files, and each load must take exactly its record, or nothing of it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/scratch_dir.h"
#include "link/link_settings.h"

using namespace kestrix::link;

namespace {

// Aborts instead of returning an error, since a fuzzer notices a crash and not a return value.
// Unlike assert, it also works in builds with NDEBUG.
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// Settings whose every field differs from the defaults and from what a record sets.
LinkSettings settingsBefore() {
    LinkSettings s;
    // Neither 0 nor 1, so a load that sets either link type shows up in the comparisons.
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

// Compares the encoded images, so two settings count as the same when they would be saved as the
// same bytes.
bool same(const LinkSettings& a, const LinkSettings& b) { return a.encode() == b.encode(); }

void checkImported(const std::uint8_t* data, std::size_t size) {
    const LinkSettings before = settingsBefore();
    LinkSettings s = before;
    const SettingsLoad result = loadImportedSettings(s, kestrix::fuzz::scratchDir());
    (void)linkSettingsDisplay(s);
    // Below the record size the load must stop before it touches any field, even if the bytes that
    // did come look valid.
    if (size < kImportedRecordSize) {
        require(result == SettingsLoad::Truncated, "short imported record reported truncated");
        require(same(s, before), "short imported record changes nothing");
        return;
    }
    require(result == SettingsLoad::Loaded, "whole imported record loaded");
    // Never from this file, whatever it holds.
    require(s.timeoutMs == before.timeoutMs && s.keepAlivePeriodMs == before.keepAlivePeriodMs &&
                s.moduleAddress == before.moduleAddress && s.intervalMs == before.intervalMs,
            "imported record leaves time-out, keep-alive, address and interval");
    // The first byte chooses which half of the record is taken: 0 the serial fields, 1 the TCP
    // fields. The half not chosen must keep the values it had.
    if (data[0] == 0) {
        require(s.useTcp == 0 && s.station == data[17] && s.comPort == data[18] &&
                    s.dataBits == data[25] && s.parityCode == data[26] &&
                    s.stopBitsCode == data[27] && s.importedByte == data[24],
                "serial half taken byte for byte");
        require(s.ipAddress() == before.ipAddress() && s.tcpPort == before.tcpPort,
                "serial half leaves the TCP fields");
    } else if (data[0] == 1) {
        char dotted[16];
        std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", data[32], data[33], data[34],
                      data[35]);
        // The port is stored low byte first: 0xF6 then 0x01 gives 0x01F6, which is 502.
        require(s.useTcp == 1 && s.ipAddress() == dotted &&
                    s.tcpPort == static_cast<std::uint16_t>(data[36] | (data[37] << 8)),
                "TCP half taken");
        require(s.baudRate == before.baudRate && s.comPort == before.comPort,
                "TCP half leaves the serial fields");
    } else {
        // A first byte of 2, for example, still has to be reported as Loaded above, though no
        // field may change.
        require(same(s, before), "other link types change nothing");
    }
}

void checkOwn(const std::uint8_t* data, std::size_t size) {
    const LinkSettings before = settingsBefore();
    LinkSettings s = before;
    const SettingsLoad result = loadLinkSettings(s, kestrix::fuzz::scratchDir());
    (void)linkSettingsDisplay(s);
    if (size < kLinkRecordSize) {
        require(result == SettingsLoad::Truncated, "short record reported truncated");
        require(same(s, before), "short record changes nothing");
        return;
    }
    require(result == SettingsLoad::Loaded, "whole record loaded");
    require(s.dataBits == 8 && s.stopBitsCode == 0 && s.parityCode == 0,
            "eight data bits, one stop bit, no parity whatever the file held");
    // Encoding the loaded settings again must give back the file's own bytes, which checks every
    // field at once without naming it. File bytes after the record size are not compared.
    const auto image = s.encode();
    for (std::size_t i = 0; i < kLinkRecordSize; ++i) {
        if (i >= 24 && i < 36) continue;  // the serial format fields forced above
        require(image[i] == data[i], "record taken byte for byte");
    }
    const std::string ip = s.ipAddress();
    // Arbitrary bytes may fill the text field to its end without a zero, so the length is checked
    // against the field and not against a terminator.
    require(ip.size() <= s.ipText.size() && ip.find('\0') == std::string::npos,
            "address never reaches past its field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = kestrix::fuzz::scratchDir();
    // Both files are rewritten in full on every run, so nothing of an earlier input is left when
    // the two checks load them.
    kestrix::fuzz::writeFile(dir / kImportedSettingsFileName, data, size);
    kestrix::fuzz::writeFile(dir / kLinkSettingsFileName, data, size);
    checkImported(data, size);
    checkOwn(data, size);
    return 0;
}
