#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrix::link {

constexpr std::uint8_t kFunctionCode = 137;
constexpr int kHeadLength = 8;
constexpr int kCrcLength = 2;
constexpr int kNetworkPrefixLength = 6;
constexpr int kMaxRequestLength = 300;
constexpr int kAcknowledgeLength = 10;  // answer of every write and initialise

// Which page a transaction answers to. The engine calls back the page of this code.
enum class PageCode : int {
    System = 6,
    RtdCalibration = 8,
    AiAcquisition = 9,
    Ao = 10,
    RtdAcquisition = 11,
    Pi = 12,
    RtdEngineering = 13,
    AiEngineering = 14,
    AiCalibration = 15,
    AoCalibration = 16,
    PowerMeter = 17,
};

enum class Command : std::uint8_t {
    Read = 1,
    Write = 2,
    ReadFlash = 3,
    WriteFlash = 4,
    Initialise = 5,
};

enum class RequestKind {
    Read,                 // module pages: command 1, or 3 with "FLASH"
    Write,                // module pages: command 2, or 4 with "FLASH"
    Initialise,           // command 5
    ReadSystemInfo,       // system page
    ReadFlashBlock,       // calibration pages: the calibration block from FLASH
    WriteFlashBlock,      // calibration pages: the calibration block to FLASH
    ReadRawValues,        // AI calibration
    WriteRawValues,       // AO calibration
    ReadMeterValues,      // power meter
    CalibrateUip,         // power meter: current, voltage and active power
    CalibratePowerFactor, // power meter
};

// One row of the table of requests that the pages send.
struct RequestRow {
    PageCode page;
    RequestKind kind;
    std::uint8_t blockCode;
    std::uint8_t command;       // with "FLASH" clear (or the only command)
    std::uint8_t flashCommand;  // with "FLASH" ticked; equals command where there is no choice
    std::uint8_t lengthByte;
    int dataLength;
    int expectedAnswerLength;

    int requestLength() const { return kHeadLength + dataLength + kCrcLength; }
};

// Every request of every page.
std::span<const RequestRow> requestTable();

// The row for this page and request; nullptr when the page has no such request.
const RequestRow* findRequest(PageCode page, RequestKind kind);

struct Request {
    std::vector<std::uint8_t> bytes;  // the serial form: head, data, CRC
    int expectedAnswerLength = 0;

    int length() const { return static_cast<int>(bytes.size()); }
};

// Builds the frame of one row of the table. Station and address keep their low eight bits.
// `data` must hold exactly tableRow.dataLength bytes.
Request buildRequest(const RequestRow& tableRow, int station, int moduleAddress,
                     std::span<const std::uint8_t> data = {}, bool flash = false);

// Builds a frame from free values (for scripted requests); data length sets the length byte
// only when `lengthByte` is empty.
Request buildFrame(int station, int moduleAddress, std::uint8_t blockCode, std::uint8_t command,
                   std::uint8_t lengthByte, std::span<const std::uint8_t> data,
                   int expectedAnswerLength);

// TCP form of a serial request: six-byte prefix (byte 5 = low bits of length - 2), then the
// frame without its CRC.
std::vector<std::uint8_t> toNetworkForm(std::span<const std::uint8_t> request);

// Serial answer check: CRC over the whole answer, CRC bytes included, is zero.
bool answerIsSound(std::span<const std::uint8_t> answer);

// Appends the CRC (low byte first) to a frame body.
void appendCrc(std::vector<std::uint8_t>& frame);

std::string_view pageCodeName(PageCode page);

}  // namespace kestrix::link
