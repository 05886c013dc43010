#pragma once

namespace kestrix::link {

// Sets `baud` on the open serial line `fd` with Linux's arbitrary-rate call (termios2 with
// BOTHER), leaving the line's other settings as they are; returns the rate the driver then
// reports for input and output, or -1 when it refused the call. A driver that cannot produce
// the rate reports the nearest one it can.
int setArbitraryBaudRate(int fd, int baud);

// The output rate the driver reports for `fd`, or -1.
int currentBaudRate(int fd);

}  // namespace kestrix::link
