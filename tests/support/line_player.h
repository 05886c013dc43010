#pragma once

// Plays bytes into a serial line (a pseudo-terminal master) at a baud rate's pace, as another
// master and the modules on a bus would: byte after byte at the character time, with silences.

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
        for (std::uint8_t b : item.bytes) {
            due += character;
            std::this_thread::sleep_until(due);
            while (::write(fd, &b, 1) != 1) std::this_thread::sleep_for(microseconds(100));
        }
        due += microseconds(item.silenceAfterUs);
    }
    std::this_thread::sleep_until(due);
}

}  // namespace kestrix::testing
