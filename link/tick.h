#pragma once

#include <cstdint>
#include <functional>

namespace kestrix::link {

// A millisecond tick count that wraps at 2^32, as the engine's time-outs are measured.
using TickClock = std::function<std::uint32_t()>;

// Milliseconds of the monotonic clock, low 32 bits.
std::uint32_t systemTick();

}  // namespace kestrix::link
