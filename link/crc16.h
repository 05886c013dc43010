#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrix::link {

// CRC-16/MODBUS: register 0xFFFF, reflected polynomial 0xA001, no final XOR.
// Stored in a frame low byte first.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

}  // namespace kestrix::link
