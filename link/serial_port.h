#pragma once

#include <termios.h>

#include <string>

#include "link/com_port_map.h"
#include "link/link_open_failure.h"
#include "link/link_settings.h"

namespace kestrix::link {

// Read and write bounds of the serial link.
constexpr int kSerialReadTimeoutMs = 50;
constexpr int kSerialWriteTimeoutMs = 3000;

struct SerialParameters {
    int baudRate = 9600;
    int dataBits = 8;
    int stopBitsCode = 0;  // 0 one, 1 one and a half, 2 two
    int parityCode = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
};

// Baud rate from the arguments, data bits, stop bits and parity from the link settings.
SerialParameters serialParametersOf(const LinkSettings& settings, int baudRate);

// Sets raw mode, speed, character size, parity and stop bits in `tio`; false for a value the
// line cannot take (an unknown rate, data bits outside 5..8, an unknown parity or stop bits code).
bool fillTermios(termios& tio, const SerialParameters& parameters);

// Opens `device` as a raw serial line with these parameters and purges pending input and
// output; returns the descriptor (non-blocking, for poll) or -1. Never becomes the controlling
// terminal. Where the driver offers RS-485 mode, RTS is raised while sending.
// `why` (if given) says why it failed.
int openSerialPort(const std::string& device, const SerialParameters& parameters,
                   LinkOpenFailure* why = nullptr);
// The same for "COM n" through the port map.
int openSerialPort(const ComPortMap& ports, int comPort, const SerialParameters& parameters,
                   LinkOpenFailure* why = nullptr);

// Closes the port if it is open and sets the descriptor to -1.
void closeSerialPort(int& fd);

}  // namespace kestrix::link
