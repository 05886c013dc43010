/*
 * Reads and writes 16-bit, 32-bit and float values at a byte offset, lowest byte first whatever
 * the host's own order. The signed and float versions go through the unsigned 32-bit pair, so
 * their byte order is settled in one place. Offsets are not checked: the caller keeps the whole
 * field inside the span.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

// Little-endian field access in byte images (blocks, records, frames).
namespace kestrix::link {

inline std::uint16_t getU16le(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Each byte is widened to unsigned before its shift; as a promoted signed int, a top byte of 0x80
// or more would reach the sign bit.
inline std::uint32_t getU32le(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::int32_t getI32le(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::int32_t>(getU32le(b, at));
}
inline float getF32le(std::span<const std::uint8_t> b, std::size_t at) {
    return std::bit_cast<float>(getU32le(b, at));
}
inline void putU16le(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFFu);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putU32le(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFFu);
}
inline void putI32le(std::span<std::uint8_t> b, std::size_t at, std::int32_t v) {
    putU32le(b, at, static_cast<std::uint32_t>(v));
}
inline void putF32le(std::span<std::uint8_t> b, std::size_t at, float v) {
    putU32le(b, at, std::bit_cast<std::uint32_t>(v));
}

}  // namespace kestrix::link
