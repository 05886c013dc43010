#pragma once

// A sheet's link pointed at the project's simulator, as the widget tests that read real
// answers set it up.

#include <cstdint>

#include "link/link_settings.h"
#include "sim/simulator.h"

namespace kestrix::testing {

// TCP loopback to `sim` on a free port, or (serial) COM1 at 115200 baud, which the caller mapped
// to the simulator's pseudo-terminal when it made the sheet.
inline void pointAtSimulator(link::LinkSettings& s, sim::Simulator& sim, bool serial,
                             int timeoutMs) {
    const std::uint16_t port = serial ? 0 : sim.listenTcp("127.0.0.1", 0);
    s.useTcp = serial ? 0 : 1;
    s.comPort = 1;
    s.baudRate = 115200;
    s.setIpAddress("127.0.0.1");
    s.tcpPort = port;
    s.timeoutMs = timeoutMs;
}

}  // namespace kestrix::testing
