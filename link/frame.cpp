/*
 * Holds the table of requests and turns a row with its data into the bytes to send. buildRequest
 * checks the data against the row and hands the row's values to buildFrame, which puts together
 * the head, the data and the CRC. toNetworkForm recasts that serial form for TCP, and
 * answerIsSound checks a serial answer. Nothing here changes after compilation, so the functions
 * share no mutable state.
 */
#include "link/frame.h"

#include <array>
#include <stdexcept>

#include "link/crc16.h"

namespace kestrix::link {
namespace {

using enum PageCode;
using K = RequestKind;

// Module pages: read 1/3, write 2/4 with the block length in the length byte, initialise 5.
#define KESTRIX_MODULE_PAGE(page, block, size)             \
    RequestRow{page, K::Read, block, 1, 3, 0, 0, (size) + 10}, \
        RequestRow{page, K::Write, block, 2, 4, size, size, 10}, \
        RequestRow{page, K::Initialise, block, 5, 5, 0, 0, 10}

// The columns after the kind are block code, command, FLASH command, length byte, data length and
// answer length. RtdCalibration with size 156 expands to three rows: a read without data that
// expects 166 bytes, a write whose 156 data bytes make a 166-byte request, and an initialise; the
// last two expect 10 bytes.
constexpr std::array kRequests{
    RequestRow{System, K::ReadSystemInfo, 1, 1, 1, 0, 0, 22},
    KESTRIX_MODULE_PAGE(RtdCalibration, 163, 156),
    // The AI acquisition page reads its 200-byte block but writes only the first 96 bytes.
    RequestRow{AiAcquisition, K::Read, 161, 1, 3, 0, 0, 210},
    RequestRow{AiAcquisition, K::Write, 161, 2, 4, 96, 96, 10},
    RequestRow{AiAcquisition, K::Initialise, 161, 5, 5, 0, 0, 10},
    KESTRIX_MODULE_PAGE(Ao, 166, 124),
    KESTRIX_MODULE_PAGE(RtdAcquisition, 164, 140),
    KESTRIX_MODULE_PAGE(Pi, 167, 88),
    KESTRIX_MODULE_PAGE(RtdEngineering, 165, 180),
    KESTRIX_MODULE_PAGE(AiEngineering, 162, 152),
    // Calibration writes carry data but keep length byte 0.
    RequestRow{AiCalibration, K::Initialise, 161, 5, 5, 0, 0, 10},
    RequestRow{AiCalibration, K::ReadFlashBlock, 161, 3, 3, 0, 0, 266},
    RequestRow{AiCalibration, K::WriteFlashBlock, 161, 4, 4, 0, 256, 10},
    RequestRow{AiCalibration, K::ReadRawValues, 161, 1, 1, 0, 0, 26},
    RequestRow{AoCalibration, K::Initialise, 166, 5, 5, 0, 0, 10},
    RequestRow{AoCalibration, K::ReadFlashBlock, 166, 3, 3, 0, 0, 138},
    RequestRow{AoCalibration, K::WriteFlashBlock, 166, 4, 4, 0, 128, 10},
    RequestRow{AoCalibration, K::WriteRawValues, 166, 2, 2, 0, 8, 10},
    RequestRow{PowerMeter, K::ReadMeterValues, 169, 3, 3, 0, 0, 138},
    RequestRow{PowerMeter, K::Initialise, 169, 5, 5, 0, 0, 10},
    RequestRow{PowerMeter, K::CalibrateUip, 169, 2, 2, 0, 36, 10},
    RequestRow{PowerMeter, K::CalibratePowerFactor, 169, 4, 4, 0, 12, 10},
};

#undef KESTRIX_MODULE_PAGE

}  // namespace

std::span<const RequestRow> requestTable() { return kRequests; }

const RequestRow* findRequest(PageCode page, RequestKind kind) {
    for (const RequestRow& tableRow : kRequests) {
        // The pointer aims into the constant table, so it stays valid for the whole program and is
        // never freed.
        if (tableRow.page == page && tableRow.kind == kind) return &tableRow;
    }
    return nullptr;
}

void appendCrc(std::vector<std::uint8_t>& frame) {
    // Taken before either CRC byte is appended, so that it covers the body alone.
    const std::uint16_t crc = crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFFu));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

Request buildFrame(int station, int moduleAddress, std::uint8_t blockCode, std::uint8_t command,
                   std::uint8_t lengthByte, std::span<const std::uint8_t> data,
                   int expectedAnswerLength) {
    // Head and CRC take 10 of the 300 bytes, so 290 data bytes pass and 291 throw. The longest
    // write in the table carries 256 and makes 266.
    if (data.size() + kHeadLength + kCrcLength > static_cast<std::size_t>(kMaxRequestLength)) {
        throw std::length_error("request longer than 300 bytes");
    }
    Request request;
    request.bytes.reserve(kHeadLength + data.size() + kCrcLength);
    // The length byte goes in as given and is not compared with the data: the calibration writes
    // carry up to 256 bytes with a length byte of 0. Assigning the head keeps the reserved
    // capacity, so the appends below need no reallocation.
    request.bytes = {static_cast<std::uint8_t>(station & 0xFF),
                     kFunctionCode,
                     static_cast<std::uint8_t>(moduleAddress & 0xFF),
                     blockCode,
                     command,
                     0,
                     0,
                     lengthByte};
    request.bytes.insert(request.bytes.end(), data.begin(), data.end());
    appendCrc(request.bytes);
    request.expectedAnswerLength = expectedAnswerLength;
    return request;
}

Request buildRequest(const RequestRow& tableRow, int station, int moduleAddress,
                     std::span<const std::uint8_t> data, bool flash) {
    // Compared with dataLength, not with the length byte, which is 0 in calibration rows that do
    // carry data. Reads and initialises therefore accept only empty data.
    if (static_cast<int>(data.size()) != tableRow.dataLength) {
        throw std::invalid_argument("request data does not match its table row");
    }
    return buildFrame(station, moduleAddress, tableRow.blockCode,
                      flash ? tableRow.flashCommand : tableRow.command, tableRow.lengthByte, data,
                      tableRow.expectedAnswerLength);
}

std::vector<std::uint8_t> toNetworkForm(std::span<const std::uint8_t> request) {
    std::vector<std::uint8_t> out(kNetworkPrefixLength, 0);
    // Input too short to hold a CRC yields the zeroed prefix alone; the subtractions below would
    // otherwise go below zero or before the start.
    if (request.size() < static_cast<std::size_t>(kCrcLength)) return out;
    // A 166-byte request gives 164 here. Only the low eight bits are kept: 266 bytes give 264,
    // stored as 8, while all 264 bytes still follow.
    out[5] = static_cast<std::uint8_t>((request.size() - kCrcLength) & 0xFFu);
    out.insert(out.end(), request.begin(), request.end() - kCrcLength);
    return out;
}

// Running the CRC on over its own bytes, low one first, brings the register to zero. Length and
// head are not looked at; an empty answer leaves 0xFFFF and fails.
bool answerIsSound(std::span<const std::uint8_t> answer) { return crc16(answer) == 0; }

std::string_view pageCodeName(PageCode page) {
    // A value outside the enumeration matches no case and ends in the empty text below.
    switch (page) {
        case System: return "system";
        case RtdCalibration: return "rtd-cal";
        case AiAcquisition: return "ai-acq";
        case Ao: return "ao";
        case RtdAcquisition: return "rtd-acq";
        case Pi: return "pi";
        case RtdEngineering: return "rtd-eng";
        case AiEngineering: return "ai-eng";
        case AiCalibration: return "ai-cal";
        case AoCalibration: return "ao-cal";
        case PowerMeter: return "meter";
    }
    return "";
}

}  // namespace kestrix::link
