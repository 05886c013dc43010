#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrix::link {

constexpr std::size_t kLinkRecordSize = 76;
constexpr std::size_t kImportedRecordSize = 44;
inline constexpr const char* kImportedSettingsFileName = "PC通讯参数.cfg";
inline constexpr const char* kLinkSettingsFileName = "VarnelCOMCFG.vnl";

enum class StopBitsCode : std::int32_t { One = 0, OneAndHalf = 1, Two = 2 };
enum class ParityCode : std::int32_t { None = 0, Odd = 1, Even = 2 };

// The sheet's link settings record; Encode() is the exact byte image of "VarnelCOMCFG.vnl".
struct LinkSettings {
    std::int32_t useTcp = 0;
    std::int32_t station = 1;
    std::int32_t moduleAddress = 0;
    std::int32_t intervalMs = 500;
    std::int32_t comPort = 1;
    std::int32_t baudRate = 9600;
    std::int32_t dataBits = 8;
    std::int32_t stopBitsCode = 0;
    std::int32_t parityCode = 0;
    std::int32_t importedByte = 0;
    std::int32_t importedWord = 0;
    std::int32_t timeoutMs = 5000;
    std::array<char, 16> ipText{};  // NUL-padded dotted address
    std::int32_t ipTextLength = 0;
    std::uint16_t tcpPort = 0;
    std::uint16_t reserved = 0;
    std::int32_t keepAlivePeriodMs = 100;

    // The first ipTextLength characters of the IP address text (never beyond the field).
    std::string ipAddress() const;
    // Stores the text NUL-padded (at most 15 characters) and its length.
    void setIpAddress(const std::string& text);

    std::array<std::uint8_t, kLinkRecordSize> encode() const;
    static LinkSettings decode(const std::array<std::uint8_t, kLinkRecordSize>& bytes);
};

enum class SettingsLoad {
    Loaded,
    Missing,    // the file cannot be opened
    Truncated,  // shorter than its record: nothing of it is used
    NotRegular, // a folder, device, FIFO or socket: never read
    Unreadable, // exists but cannot be opened or read
};

// Reads the 44-byte imported record "PC通讯参数.cfg" from `dir` into `settings`.
// Only the fields of the half that byte 0 names change; time-out, keep-alive, address and
// interval never come from this file.
SettingsLoad loadImportedSettings(LinkSettings& settings, const std::filesystem::path& dir);

// Reads "VarnelCOMCFG.vnl" from `dir` and forces 8 data bits, one stop bit, no parity.
SettingsLoad loadLinkSettings(LinkSettings& settings, const std::filesystem::path& dir);

// Writes "VarnelCOMCFG.vnl" in `dir`, whole or not at all.
bool saveLinkSettings(const LinkSettings& settings, const std::filesystem::path& dir,
                      std::string* error = nullptr);

// The values of the link settings dialog, taken over in the order the sheet applies them.
void applyLinkSettingsValues(LinkSettings& settings, int useTcp, int station, int comPort,
                             int baudRate, int timeoutMs, const std::string& ipText, int tcpPort);

// Byte image of the imported record, for tests and tools that prepare such files.
std::array<std::uint8_t, kImportedRecordSize> encodeImportedSerial(int station, int comPort,
                                                                   int baudRate, int dataBits,
                                                                   int parityCode,
                                                                   int stopBitsCode);
std::array<std::uint8_t, kImportedRecordSize> encodeImportedTcp(std::array<std::uint8_t, 4> ip,
                                                                int tcpPort, int station);

}  // namespace kestrix::link

namespace kestrix::link {

// The settings display fields of the system page.
enum class DisplayField { Station, Port, BaudRate, Parity, DataBits, StopBits, Timeout, IpAddress, TcpPort };

struct DisplayText {
    DisplayField field;
    std::string text;
};

// What showLinkSettings writes: the fields of the link in use; the others keep their text.
std::vector<DisplayText> linkSettingsDisplay(const LinkSettings& settings);

}  // namespace kestrix::link
