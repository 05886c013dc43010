/*
 * Maps the errno of a failed open or connect to a failure kind and later turns that kind into an
 * English phrase. The errno travels with the kind, because the System kind has no phrase of its
 * own and is worded from the number when it is described.
 */
#include "link/link_open_failure.h"

#include <cerrno>
#include <cstring>

namespace kestrix::link {

LinkOpenFailure LinkOpenFailure::fromErrno(int error) {
    LinkOpenFailure f;
    f.error = error;
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO: f.kind = LinkOpenError::NoSuchDevice; break;
        case ENOTTY: f.kind = LinkOpenError::NotATerminal; break;
        case ECONNREFUSED: f.kind = LinkOpenError::Refused; break;
        case ETIMEDOUT: f.kind = LinkOpenError::TimedOut; break;
        case EHOSTUNREACH:
        case ENETUNREACH: f.kind = LinkOpenError::Unreachable; break;
        // EINVAL ends up here too, so openSerialPort() picks the unsupported settings and baud
        // rate kinds itself instead of relying on this mapping.
        default: f.kind = LinkOpenError::System; break;
    }
    return f;
}

std::string describe(const LinkOpenFailure& f) {
    switch (f.kind) {
        case LinkOpenError::None: return "no failure";
        case LinkOpenError::NoSuchDevice: return "no such device";
        case LinkOpenError::NotATerminal: return "not a serial device";
        case LinkOpenError::UnsupportedBaudRate: return "baud rate not supported";
        case LinkOpenError::UnsupportedSettings:
            return "the line cannot take the baud rate, data bits, parity or stop bits";
        case LinkOpenError::Refused: return "connection refused";
        case LinkOpenError::TimedOut: return "no connection within the time-out";
        case LinkOpenError::Unreachable: return "no route to the host";
        case LinkOpenError::BadAddress: return "not an IPv4 address";
        case LinkOpenError::System: break;
    }
    return std::strerror(f.error);
}

}  // namespace kestrix::link
