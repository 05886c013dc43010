#pragma once

#include <cstdint>

// Time-bounded reads and writes on a serial device or a socket, built on poll(). A closed
// handle (-1), a hung-up peer or a read error counts as "nothing arrived": the call still
// lasts its whole window, so that callers polling in a loop never spin.
namespace kestrix::link {

// Reads into buf until `count` bytes have arrived or `timeoutMs` has passed; returns the bytes
// read (0 or more).
int readFor(int fd, std::uint8_t* buf, int count, int timeoutMs);

// Takes what has already arrived, up to `count` bytes, without waiting.
int readAvailable(int fd, std::uint8_t* buf, int count);

// The bytes that have arrived and wait to be read (FIONREAD), -1 when it cannot be told.
int pendingInput(int fd);

// Writes until all `count` bytes are out or `timeoutMs` has passed; returns the bytes written.
// Sockets are written without raising SIGPIPE on a dropped connection.
int writeFor(int fd, const std::uint8_t* buf, int count, int timeoutMs);

}  // namespace kestrix::link
