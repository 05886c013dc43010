/*
 * Truncates the steady clock's millisecond count to 32 bits, which wraps after about 49.7 days.
 */
#include "link/tick.h"

#include <chrono>

namespace kestrix::link {

std::uint32_t systemTick() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

}  // namespace kestrix::link
