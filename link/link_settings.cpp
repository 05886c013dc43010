/*
 * Converts the link settings to and from two fixed-size little-endian records and produces the
 * texts that display them. Both loaders read through one helper that insists on a whole record, so
 * the caller's settings stay as they were unless the result is Loaded. The 76-byte record replaces
 * every field and then has its frame forced to eight data bits, no parity and one stop bit, while
 * the imported record overwrites just the serial or the TCP half. Saving encodes the whole struct
 * in memory first and hands the image to an atomic write.
 */
#include "link/link_settings.h"

#include <algorithm>
#include <cstdio>

#include "link/atomic_file.h"
#include "link/bytes.h"
#include "link/regular_file.h"

namespace kestrix::link {
namespace {

// Byte offsets of the 76-byte record.
namespace rec {
// The fields fill the record without gaps: the address text takes bytes 48 to 63, the port and the
// reserved word share 68 to 71, and keepAlive ends the record at 76. Moving an offset makes
// existing files decode wrongly.
constexpr std::size_t useTcp = 0, station = 4, moduleAddress = 8, interval = 12, comPort = 16,
                      baudRate = 20, dataBits = 24, stopBits = 28, parity = 32,
                      importedByte = 36, importedWord = 40, timeout = 44, ipText = 48,
                      ipTextLength = 64, tcpPort = 68, reserved = 70, keepAlive = 72;
}

// Byte offsets of the 44-byte imported record.
namespace imp {
// Bytes that no offset here covers are ignored on loading and written as zero. The station has two
// places: one byte at 17 for a serial link, four bytes at 40 for TCP.
constexpr std::size_t linkType = 0, importedWord = 8, station = 17, comPort = 18, baudRate = 20,
                      importedByte = 24, dataBits = 25, parity = 26, stopBits = 27, ip = 32,
                      tcpPort = 36, tcpStation = 40;
}

// Reads exactly N bytes; a shorter file is reported, never half-used.
template <std::size_t N>
SettingsLoad readRecord(const std::filesystem::path& path, std::array<std::uint8_t, N>& out) {
    std::string content;
    switch (readRegularFile(path, N + 1, content).result) {
        case FileReadResult::Read: break;
        case FileReadResult::Missing: return SettingsLoad::Missing;
        case FileReadResult::Unreadable: return SettingsLoad::Unreadable;
        case FileReadResult::NotRegular: return SettingsLoad::NotRegular;
    }
    // One byte more than N was asked for, yet a longer file is accepted: with N = 76 an 80-byte
    // file arrives as 77 bytes, passes this test, and its first 76 are used.
    if (content.size() < N) return SettingsLoad::Truncated;
    std::copy_n(content.begin(), N, out.begin());
    return SettingsLoad::Loaded;
}

// Runs on both load and apply, so a frame such as 7 data bits with even parity taken from an
// imported record lasts only until the next of these calls, even if it was saved in between.
void forceEightNoneOne(LinkSettings& s) {
    s.dataBits = 8;
    s.stopBitsCode = 0;
    s.parityCode = 0;
}

}  // namespace

std::string LinkSettings::ipAddress() const {
    // The length may come unchecked from a file, so it is bounded before the string is built: -5
    // gives an empty address and 40 gives 16 characters, the size of the array.
    const auto n = static_cast<std::size_t>(std::clamp<std::int32_t>(ipTextLength, 0, 16));
    std::string text(ipText.data(), n);
    // The stored length never reaches past the field; a NUL inside it ends the address.
    return text.substr(0, text.find('\0'));
}

void LinkSettings::setIpAddress(const std::string& text) {
    ipText.fill('\0');
    const std::size_t n = std::min<std::size_t>(text.size(), 15);
    std::copy_n(text.begin(), n, ipText.begin());
    ipTextLength = static_cast<std::int32_t>(n);
}

std::array<std::uint8_t, kLinkRecordSize> LinkSettings::encode() const {
    std::array<std::uint8_t, kLinkRecordSize> b{};
    putI32le(b, rec::useTcp, useTcp);
    putI32le(b, rec::station, station);
    putI32le(b, rec::moduleAddress, moduleAddress);
    putI32le(b, rec::interval, intervalMs);
    putI32le(b, rec::comPort, comPort);
    putI32le(b, rec::baudRate, baudRate);
    putI32le(b, rec::dataBits, dataBits);
    putI32le(b, rec::stopBits, stopBitsCode);
    putI32le(b, rec::parity, parityCode);
    putI32le(b, rec::importedByte, importedByte);
    putI32le(b, rec::importedWord, importedWord);
    putI32le(b, rec::timeout, timeoutMs);
    std::copy(ipText.begin(), ipText.end(), b.begin() + rec::ipText);
    putI32le(b, rec::ipTextLength, ipTextLength);
    putU16le(b, rec::tcpPort, tcpPort);
    // Carried through unchanged, so that decoding a record and encoding it again gives the same 76
    // bytes.
    putU16le(b, rec::reserved, reserved);
    putI32le(b, rec::keepAlive, keepAlivePeriodMs);
    return b;
}

LinkSettings LinkSettings::decode(const std::array<std::uint8_t, kLinkRecordSize>& b) {
    LinkSettings s;
    s.useTcp = getI32le(b, rec::useTcp);
    s.station = getI32le(b, rec::station);
    s.moduleAddress = getI32le(b, rec::moduleAddress);
    s.intervalMs = getI32le(b, rec::interval);
    s.comPort = getI32le(b, rec::comPort);
    s.baudRate = getI32le(b, rec::baudRate);
    s.dataBits = getI32le(b, rec::dataBits);
    s.stopBitsCode = getI32le(b, rec::stopBits);
    s.parityCode = getI32le(b, rec::parity);
    s.importedByte = getI32le(b, rec::importedByte);
    s.importedWord = getI32le(b, rec::importedWord);
    s.timeoutMs = getI32le(b, rec::timeout);
    std::copy_n(b.begin() + rec::ipText, 16, s.ipText.begin());
    s.ipTextLength = getI32le(b, rec::ipTextLength);
    s.tcpPort = getU16le(b, rec::tcpPort);
    s.reserved = getU16le(b, rec::reserved);
    s.keepAlivePeriodMs = getI32le(b, rec::keepAlive);
    return s;
}

SettingsLoad loadImportedSettings(LinkSettings& s, const std::filesystem::path& dir) {
    std::array<std::uint8_t, kImportedRecordSize> r{};
    const SettingsLoad result = readRecord(dir / kImportedSettingsFileName, r);
    if (result != SettingsLoad::Loaded) return result;
    // A link type other than 0 or 1 matches neither branch: the settings stay untouched and the
    // result is still Loaded.
    if (r[imp::linkType] == 0) {
        s.useTcp = 0;
        s.baudRate = getI32le(r, imp::baudRate);
        s.dataBits = r[imp::dataBits];
        s.parityCode = r[imp::parity];
        s.stopBitsCode = r[imp::stopBits];
        s.importedWord = getI32le(r, imp::importedWord);
        s.importedByte = r[imp::importedByte];
        s.station = r[imp::station];
        s.comPort = r[imp::comPort];
    } else if (r[imp::linkType] == 1) {
        s.useTcp = 1;
        // Four octets of at most three digits, three dots and the closing NUL need exactly 16
        // bytes.
        char text[16];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", r[imp::ip], r[imp::ip + 1],
                      r[imp::ip + 2], r[imp::ip + 3]);
        s.setIpAddress(text);
        s.tcpPort = getU16le(r, imp::tcpPort);
        s.station = getI32le(r, imp::tcpStation);
    }
    return SettingsLoad::Loaded;
}

SettingsLoad loadLinkSettings(LinkSettings& s, const std::filesystem::path& dir) {
    std::array<std::uint8_t, kLinkRecordSize> r{};
    const SettingsLoad result = readRecord(dir / kLinkSettingsFileName, r);
    if (result != SettingsLoad::Loaded) return result;
    s = LinkSettings::decode(r);
    forceEightNoneOne(s);
    return SettingsLoad::Loaded;
}

bool saveLinkSettings(const LinkSettings& s, const std::filesystem::path& dir,
                      std::string* error) {
    const auto image = s.encode();
    return writeFileAtomically(dir / kLinkSettingsFileName, image, error);
}

void applyLinkSettingsValues(LinkSettings& s, int useTcp, int station, int comPort, int baudRate,
                             int timeoutMs, const std::string& ipText, int tcpPort) {
    s.useTcp = useTcp;
    s.station = station;
    s.comPort = comPort;
    s.baudRate = baudRate;
    s.timeoutMs = timeoutMs;
    s.keepAlivePeriodMs = 100;
    forceEightNoneOne(s);
    s.setIpAddress(ipText);
    // Keeps the low 16 bits, so 70000 becomes 4464 and -1 becomes 65535.
    s.tcpPort = static_cast<std::uint16_t>(tcpPort & 0xFFFF);
}

std::array<std::uint8_t, kImportedRecordSize> encodeImportedSerial(int station, int comPort,
                                                                   int baudRate, int dataBits,
                                                                   int parityCode,
                                                                   int stopBitsCode) {
    std::array<std::uint8_t, kImportedRecordSize> r{};
    r[imp::linkType] = 0;
    // The serial half has one byte for the station, so 300 is stored as 44. The imported byte and
    // word stay zero, and loading this record sets those two fields to 0.
    r[imp::station] = static_cast<std::uint8_t>(station);
    r[imp::comPort] = static_cast<std::uint8_t>(comPort);
    putI32le(r, imp::baudRate, baudRate);
    r[imp::dataBits] = static_cast<std::uint8_t>(dataBits);
    r[imp::parity] = static_cast<std::uint8_t>(parityCode);
    r[imp::stopBits] = static_cast<std::uint8_t>(stopBitsCode);
    return r;
}

std::array<std::uint8_t, kImportedRecordSize> encodeImportedTcp(std::array<std::uint8_t, 4> ip,
                                                                int tcpPort, int station) {
    std::array<std::uint8_t, kImportedRecordSize> r{};
    r[imp::linkType] = 1;
    std::copy(ip.begin(), ip.end(), r.begin() + imp::ip);
    putU16le(r, imp::tcpPort, static_cast<std::uint16_t>(tcpPort));
    putI32le(r, imp::tcpStation, station);
    return r;
}

}  // namespace kestrix::link

namespace kestrix::link {

std::vector<DisplayText> linkSettingsDisplay(const LinkSettings& s) {
    std::vector<DisplayText> out;
    out.push_back({DisplayField::Station, std::to_string(s.station)});
    // The time-out governs both links: shown whichever is in use.
    out.push_back({DisplayField::Timeout, std::to_string(s.timeoutMs)});
    if (s.useTcp != 0) {
        out.push_back({DisplayField::IpAddress, s.ipAddress()});
        out.push_back({DisplayField::TcpPort, std::to_string(s.tcpPort)});
        return out;
    }
    out.push_back({DisplayField::Port, "COM" + std::to_string(s.comPort)});
    out.push_back({DisplayField::BaudRate, std::to_string(s.baudRate)});
    out.push_back({DisplayField::DataBits, std::to_string(s.dataBits) + "位"});
    // Every code other than 0 and 1 is shown as two stop bits. Load and apply force code 0, so the
    // other texts appear only after an import or a direct change of the field.
    const char* stop = s.stopBitsCode == 0 ? "1位" : s.stopBitsCode == 1 ? "1.5位" : "2位";
    out.push_back({DisplayField::StopBits, stop});
    const char* parity = s.parityCode == 0 ? "无校验" : s.parityCode == 2 ? "偶校验" : "奇校验";
    out.push_back({DisplayField::Parity, parity});
    return out;
}

}  // namespace kestrix::link
