#pragma once

#include <string>

namespace kestrix::link {

// Why a link could not be opened, for the message that says so.
enum class LinkOpenError {
    None,
    NoSuchDevice,         // serial: the device does not exist
    NotATerminal,         // serial: the device is not a serial line
    UnsupportedSettings,  // serial: the line cannot take the data bits, parity or stop bits
    UnsupportedBaudRate,  // serial: the driver refuses the baud rate
    Refused,              // TCP: nothing listens at the address and port
    TimedOut,             // TCP: no answer within the link time-out
    Unreachable,          // TCP: no route to the host or its network
    BadAddress,           // TCP: the IP address text is not a dotted IPv4 address
    System,               // anything else: see `error`
};

struct LinkOpenFailure {
    LinkOpenError kind = LinkOpenError::None;
    int error = 0;  // the errno behind it, where there is one

    // From an errno of open(), connect() or SO_ERROR.
    static LinkOpenFailure fromErrno(int error);
};

// In English, for the command line client ("connection refused", ...).
std::string describe(const LinkOpenFailure& failure);

}  // namespace kestrix::link
