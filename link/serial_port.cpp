#include "link/serial_port.h"
#include "link/serial_rate.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrix::link {

namespace {

bool speedOf(int baud, speed_t& speed) {
    struct Row {
        int baud;
        speed_t speed;
    };
    static constexpr Row kRates[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},
        {150, B150},       {200, B200},       {300, B300},       {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    };
    for (const Row& r : kRates) {
        if (r.baud == baud) {
            speed = r.speed;
            return true;
        }
    }
    return false;
}

}  // namespace

bool fillTermios(termios& tio, const SerialParameters& p) {
    ::cfmakeraw(&tio);

    speed_t speed{};
    if (!speedOf(p.baudRate, speed)) return false;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);

    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    switch (p.dataBits) {
        case 5: tio.c_cflag |= CS5; break;
        case 6: tio.c_cflag |= CS6; break;
        case 7: tio.c_cflag |= CS7; break;
        case 8: tio.c_cflag |= CS8; break;
        default: return false;
    }

    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (p.parityCode) {
        case 0: break;
        case 1: tio.c_cflag |= PARENB | PARODD; break;
        case 2: tio.c_cflag |= PARENB; break;
        case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;  // mark
        case 4: tio.c_cflag |= PARENB | CMSPAR; break;           // space
        default: return false;
    }

    switch (p.stopBitsCode) {
        case 0: tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB); break;
        // Linux has no one and a half stop bits; two is the nearest frame that a receiver
        // expecting 1.5 still accepts.
        case 1:
        case 2: tio.c_cflag |= CSTOPB; break;
        default: return false;
    }

    // No CTS output flow control, no modem control lines, receiver on.
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    // Reads never block inside the kernel: the engine waits with poll().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return true;
}

namespace {

// RTS raised while sending, where the driver has an RS-485 mode; nothing happens elsewhere.
void raiseRtsWhileSending(int fd) {
    serial_rs485 rs{};
    if (::ioctl(fd, TIOCGRS485, &rs) != 0) return;
    rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs.flags &= ~static_cast<decltype(rs.flags)>(SER_RS485_RTS_AFTER_SEND);
    (void)::ioctl(fd, TIOCSRS485, &rs);
}

// A driver that cannot make the rate reports the one it makes instead; within 2 % a UART at
// the other end still reads every character.
bool nearEnough(int actual, int wanted) {
    if (actual <= 0) return false;
    const long long difference = static_cast<long long>(actual) - wanted;
    return (difference < 0 ? -difference : difference) * 50 <= wanted;
}

}  // namespace

SerialParameters serialParametersOf(const LinkSettings& settings, int baudRate) {
    return {baudRate, settings.dataBits, settings.stopBitsCode, settings.parityCode};
}

int openSerialPort(const std::string& device, const SerialParameters& parameters,
                   LinkOpenFailure* why) {
    auto fail = [why](LinkOpenFailure failure) {
        if (why) *why = failure;
        return -1;
    };
    if (device.empty()) return fail({LinkOpenError::NoSuchDevice, ENOENT});
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(LinkOpenFailure::fromErrno(errno));
    termios tio{};
    if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return fail({LinkOpenError::NotATerminal, ENOTTY});
    }
    // A rate without its own speed constant (14400, 56000, 250000, ...) is set by Linux's
    // arbitrary-rate call once the frame is in place; until then the line keeps a standard one.
    speed_t standard{};
    const bool arbitrary = !speedOf(parameters.baudRate, standard);
    if (parameters.baudRate <= 0) {
        ::close(fd);
        return fail({LinkOpenError::UnsupportedBaudRate, EINVAL});
    }
    SerialParameters frame = parameters;
    if (arbitrary) frame.baudRate = 9600;
    if (!fillTermios(tio, frame)) {
        ::close(fd);
        return fail({LinkOpenError::UnsupportedSettings, EINVAL});
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error == EINVAL ? LinkOpenFailure{LinkOpenError::UnsupportedSettings, error}
                                    : LinkOpenFailure::fromErrno(error));
    }
    if (arbitrary && !nearEnough(setArbitraryBaudRate(fd, parameters.baudRate),
                                 parameters.baudRate)) {
        ::close(fd);
        return fail({LinkOpenError::UnsupportedBaudRate, EINVAL});
    }
    raiseRtsWhileSending(fd);
    ::tcflush(fd, TCIOFLUSH);
    if (why) *why = {};
    return fd;
}

int openSerialPort(const ComPortMap& ports, int comPort, const SerialParameters& parameters,
                   LinkOpenFailure* why) {
    return openSerialPort(ports.devicePath(comPort), parameters, why);
}

void closeSerialPort(int& fd) {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
}

}  // namespace kestrix::link
