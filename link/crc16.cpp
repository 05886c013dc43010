/*
 * Computes the checksum through a 256-entry table built at compile time, so each input byte costs
 * one look-up in place of eight bit steps.
 */
#include "link/crc16.h"

#include <array>

namespace kestrix::link {
namespace {

constexpr std::array<std::uint16_t, 256> makeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        std::uint16_t reg = static_cast<std::uint16_t>(n);
        for (int bit = 0; bit < 8; ++bit) {
            // Entry 0x80 shifts down to 1 in seven steps, and the eighth turns it into 0xA001.
            reg = (reg & 1u) ? static_cast<std::uint16_t>((reg >> 1) ^ 0xA001u)
                             : static_cast<std::uint16_t>(reg >> 1);
        }
        table[n] = reg;
    }
    return table;
}

constexpr auto kCrcTable = makeCrcTable();

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t reg = 0xFFFF;
    for (std::uint8_t b : bytes) {
        reg = static_cast<std::uint16_t>((reg >> 8) ^ kCrcTable[(reg ^ b) & 0xFFu]);
    }
    return reg;
}

}  // namespace kestrix::link
