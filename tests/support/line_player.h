#pragma once

// Plays bytes into a serial line (a pseudo-terminal master) at a baud rate's pace, as another
// master and the modules on a bus would: each frame takes its wire time (its bytes at the
// character time), then the line stays silent as long as asked. A frame goes into the line in
// one write, so that a busy test machine that wakes the player late cannot put a silence into
// a frame, which the line itself would never have; it can only make silences longer.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "link/bus_listener.h"

namespace kestrix::testing {

struct Played {
    std::vector<std::uint8_t> bytes;
    int silenceAfterUs;
};

inline void play(int fd, const std::vector<Played>& items, int baud, int bitsPerCharacter) {
    using namespace std::chrono;
    const auto character = microseconds(link::characterMicroseconds(baud, bitsPerCharacter));
    auto due = steady_clock::now();
    for (const Played& item : items) {
        // The frame is on the line once its last byte has gone: written when it would be whole.
        due += character * static_cast<int>(item.bytes.size());
        std::this_thread::sleep_until(due);
        std::size_t put = 0;
        while (put < item.bytes.size()) {
            const ssize_t n = ::write(fd, item.bytes.data() + put, item.bytes.size() - put);
            if (n > 0)
                put += static_cast<std::size_t>(n);
            else
                std::this_thread::sleep_for(microseconds(100));
        }
        due += microseconds(item.silenceAfterUs);
    }
    std::this_thread::sleep_until(due);
}

}  // namespace kestrix::testing
