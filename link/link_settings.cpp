#include "link/link_settings.h"

#include <algorithm>
#include <cstdio>

#include "link/atomic_file.h"
#include "link/bytes.h"

namespace kestrix::link {
namespace {

// Byte offsets of the 76-byte record.
namespace rec {
constexpr std::size_t useTcp = 0, station = 4, moduleAddress = 8, interval = 12, comPort = 16,
                      baudRate = 20, dataBits = 24, stopBits = 28, parity = 32,
                      importedByte = 36, importedWord = 40, timeout = 44, ipText = 48,
                      ipTextLength = 64, tcpPort = 68, reserved = 70, keepAlive = 72;
}

// Byte offsets of the 44-byte imported record.
namespace imp {
constexpr std::size_t linkType = 0, importedWord = 8, station = 17, comPort = 18, baudRate = 20,
                      importedByte = 24, dataBits = 25, parity = 26, stopBits = 27, ip = 32,
                      tcpPort = 36, tcpStation = 40;
}

// Reads exactly N bytes; a shorter file is reported, never half-used.
template <std::size_t N>
SettingsLoad ReadRecord(const std::filesystem::path& path, std::array<std::uint8_t, N>& out) {
    std::string content;
    if (!ReadWholeFile(path, content)) return SettingsLoad::Missing;
    if (content.size() < N) return SettingsLoad::Truncated;
    std::copy_n(content.begin(), N, out.begin());
    return SettingsLoad::Loaded;
}

void ForceEightNoneOne(LinkSettings& s) {
    s.dataBits = 8;
    s.stopBitsCode = 0;
    s.parityCode = 0;
}

}  // namespace

std::string LinkSettings::ipAddress() const {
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

std::array<std::uint8_t, kLinkRecordSize> LinkSettings::Encode() const {
    std::array<std::uint8_t, kLinkRecordSize> b{};
    PutI32le(b, rec::useTcp, useTcp);
    PutI32le(b, rec::station, station);
    PutI32le(b, rec::moduleAddress, moduleAddress);
    PutI32le(b, rec::interval, intervalMs);
    PutI32le(b, rec::comPort, comPort);
    PutI32le(b, rec::baudRate, baudRate);
    PutI32le(b, rec::dataBits, dataBits);
    PutI32le(b, rec::stopBits, stopBitsCode);
    PutI32le(b, rec::parity, parityCode);
    PutI32le(b, rec::importedByte, importedByte);
    PutI32le(b, rec::importedWord, importedWord);
    PutI32le(b, rec::timeout, timeoutMs);
    std::copy(ipText.begin(), ipText.end(), b.begin() + rec::ipText);
    PutI32le(b, rec::ipTextLength, ipTextLength);
    PutU16le(b, rec::tcpPort, tcpPort);
    PutU16le(b, rec::reserved, reserved);
    PutI32le(b, rec::keepAlive, keepAlivePeriodMs);
    return b;
}

LinkSettings LinkSettings::Decode(const std::array<std::uint8_t, kLinkRecordSize>& b) {
    LinkSettings s;
    s.useTcp = GetI32le(b, rec::useTcp);
    s.station = GetI32le(b, rec::station);
    s.moduleAddress = GetI32le(b, rec::moduleAddress);
    s.intervalMs = GetI32le(b, rec::interval);
    s.comPort = GetI32le(b, rec::comPort);
    s.baudRate = GetI32le(b, rec::baudRate);
    s.dataBits = GetI32le(b, rec::dataBits);
    s.stopBitsCode = GetI32le(b, rec::stopBits);
    s.parityCode = GetI32le(b, rec::parity);
    s.importedByte = GetI32le(b, rec::importedByte);
    s.importedWord = GetI32le(b, rec::importedWord);
    s.timeoutMs = GetI32le(b, rec::timeout);
    std::copy_n(b.begin() + rec::ipText, 16, s.ipText.begin());
    s.ipTextLength = GetI32le(b, rec::ipTextLength);
    s.tcpPort = GetU16le(b, rec::tcpPort);
    s.reserved = GetU16le(b, rec::reserved);
    s.keepAlivePeriodMs = GetI32le(b, rec::keepAlive);
    return s;
}

SettingsLoad LoadImportedSettings(LinkSettings& s, const std::filesystem::path& dir) {
    std::array<std::uint8_t, kImportedRecordSize> r{};
    const SettingsLoad result = ReadRecord(dir / kImportedSettingsFileName, r);
    if (result != SettingsLoad::Loaded) return result;
    if (r[imp::linkType] == 0) {
        s.useTcp = 0;
        s.baudRate = GetI32le(r, imp::baudRate);
        s.dataBits = r[imp::dataBits];
        s.parityCode = r[imp::parity];
        s.stopBitsCode = r[imp::stopBits];
        s.importedWord = GetI32le(r, imp::importedWord);
        s.importedByte = r[imp::importedByte];
        s.station = r[imp::station];
        s.comPort = r[imp::comPort];
    } else if (r[imp::linkType] == 1) {
        s.useTcp = 1;
        char text[16];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", r[imp::ip], r[imp::ip + 1],
                      r[imp::ip + 2], r[imp::ip + 3]);
        s.setIpAddress(text);
        s.tcpPort = GetU16le(r, imp::tcpPort);
        s.station = GetI32le(r, imp::tcpStation);
    }
    return SettingsLoad::Loaded;
}

SettingsLoad LoadLinkSettings(LinkSettings& s, const std::filesystem::path& dir) {
    std::array<std::uint8_t, kLinkRecordSize> r{};
    const SettingsLoad result = ReadRecord(dir / kLinkSettingsFileName, r);
    if (result != SettingsLoad::Loaded) return result;
    s = LinkSettings::Decode(r);
    ForceEightNoneOne(s);
    return SettingsLoad::Loaded;
}

bool SaveLinkSettings(const LinkSettings& s, const std::filesystem::path& dir,
                      std::string* error) {
    const auto image = s.Encode();
    return WriteFileAtomically(dir / kLinkSettingsFileName, image, error);
}

void ApplyLinkSettingsValues(LinkSettings& s, int useTcp, int station, int comPort, int baudRate,
                             int timeoutMs, const std::string& ipText, int tcpPort) {
    s.useTcp = useTcp;
    s.station = station;
    s.comPort = comPort;
    s.baudRate = baudRate;
    s.timeoutMs = timeoutMs;
    s.keepAlivePeriodMs = 100;
    ForceEightNoneOne(s);
    s.setIpAddress(ipText);
    s.tcpPort = static_cast<std::uint16_t>(tcpPort & 0xFFFF);
}

std::array<std::uint8_t, kImportedRecordSize> EncodeImportedSerial(int station, int comPort,
                                                                   int baudRate, int dataBits,
                                                                   int parityCode,
                                                                   int stopBitsCode) {
    std::array<std::uint8_t, kImportedRecordSize> r{};
    r[imp::linkType] = 0;
    r[imp::station] = static_cast<std::uint8_t>(station);
    r[imp::comPort] = static_cast<std::uint8_t>(comPort);
    PutI32le(r, imp::baudRate, baudRate);
    r[imp::dataBits] = static_cast<std::uint8_t>(dataBits);
    r[imp::parity] = static_cast<std::uint8_t>(parityCode);
    r[imp::stopBits] = static_cast<std::uint8_t>(stopBitsCode);
    return r;
}

std::array<std::uint8_t, kImportedRecordSize> EncodeImportedTcp(std::array<std::uint8_t, 4> ip,
                                                                int tcpPort, int station) {
    std::array<std::uint8_t, kImportedRecordSize> r{};
    r[imp::linkType] = 1;
    std::copy(ip.begin(), ip.end(), r.begin() + imp::ip);
    PutU16le(r, imp::tcpPort, static_cast<std::uint16_t>(tcpPort));
    PutI32le(r, imp::tcpStation, station);
    return r;
}

}  // namespace kestrix::link

namespace kestrix::link {

std::vector<DisplayText> LinkSettingsDisplay(const LinkSettings& s) {
    std::vector<DisplayText> out;
    out.push_back({DisplayField::Station, std::to_string(s.station)});
    if (s.useTcp != 0) {
        out.push_back({DisplayField::IpAddress, s.ipAddress()});
        out.push_back({DisplayField::TcpPort, std::to_string(s.tcpPort)});
        return out;
    }
    out.push_back({DisplayField::Port, "COM" + std::to_string(s.comPort)});
    out.push_back({DisplayField::BaudRate, std::to_string(s.baudRate)});
    out.push_back({DisplayField::DataBits, std::to_string(s.dataBits) + "位"});
    const char* stop = s.stopBitsCode == 0 ? "1位" : s.stopBitsCode == 1 ? "1.5位" : "2位";
    out.push_back({DisplayField::StopBits, stop});
    const char* parity = s.parityCode == 0 ? "无校验" : s.parityCode == 2 ? "偶校验" : "奇校验";
    out.push_back({DisplayField::Parity, parity});
    out.push_back({DisplayField::Timeout, std::to_string(s.timeoutMs)});
    return out;
}

}  // namespace kestrix::link
