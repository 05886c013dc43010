/*
 * Opens and closes a serial port and a TCP socket, and lends the chosen descriptor to a worker:
 * the transaction engine or, on serial, the bus listener. The settings are read anew wherever a
 * link is chosen, so a change takes effect at the next call. A negative descriptor means closed.
 * The closing methods follow a fixed order: the workers that use a descriptor end first, then the
 * descriptor is closed.
 */
#include "link/device_link.h"

#include "link/serial_port.h"
#include "link/tcp_link.h"

namespace kestrix::link {

// The settings are kept by reference, so they must outlive this object; the port map is its own
// copy.
DeviceLink::DeviceLink(const LinkSettings& settings, ComPortMap ports, TickClock clock)
    : settings_(settings), ports_(std::move(ports)), engine_(clock), keepAlive_(clock) {}

DeviceLink::~DeviceLink() { shutdown(); }

LinkOpenResult DeviceLink::ensureLinkOpen() {
    if (chosenLinkOpen()) return LinkOpenResult::AlreadyOpen;
    return openChosen();
}

LinkOpenResult DeviceLink::reopenLink() {
    // The running worker uses the descriptor that is about to close; it ends first, also when
    // it runs on a link that never opened.
    stopAndJoinTransaction();
    if (settings_.useTcp != 0) {
        closeTcp();
        stopKeepAlive();
    } else {
        closeSerialPort();
    }
    return openChosen();
}

LinkOpenResult DeviceLink::openChosen() {
    if (settings_.useTcp != 0) {
        // The keep-alive starts only after a successful connect, so a failed attempt starts none.
        if (!connectTcp()) return LinkOpenResult::Failed;
        startKeepAlive();
        return LinkOpenResult::Opened;
    }
    return openSerialPort() ? LinkOpenResult::Opened : LinkOpenResult::Failed;
}

bool DeviceLink::startTransaction(PageCode page, std::span<const std::uint8_t> request,
                                  int expectedAnswerLength, int repeatCount,
                                  TransactionListener* listener) {
    if (listener_.running()) return false;  // listen-only: nothing is sent
    if (engine_.busy()) return false;
    if (settings_.useTcp != 0) {
        return engine_.startTcp(page, listener, tcpSocket_, request, expectedAnswerLength,
                                repeatCount, settings_.intervalMs, settings_.timeoutMs);
    }
    return engine_.startSerial(page, listener, serialFd_, request, expectedAnswerLength,
                               repeatCount, settings_.intervalMs, settings_.timeoutMs);
}

void DeviceLink::stopTransaction() { engine_.stop(); }

void DeviceLink::stopAndJoinTransaction() {
    engine_.stop();
    engine_.join();
}

bool DeviceLink::startListening(TrafficRing& ring) {
    if (settings_.useTcp != 0) return false;
    // Two readers on one port would each take bytes that the other needs, so the transaction has
    // to be over before the listener starts.
    stopAndJoinTransaction();
    if (serialFd_ < 0 && !openSerialPort()) return false;
    const SerialParameters line = serialParametersOf(settings_, settings_.baudRate);
    // The transaction time-out doubles as the time the listener waits for the answer to a request
    // it has heard.
    listener_.start(serialFd_, line.baudRate, bitsPerCharacter(line), ring, settings_.timeoutMs);
    return listener_.running();
}

void DeviceLink::stopListening() { listener_.stop(); }

void DeviceLink::shutdown() {
    stopAndJoinTransaction();
    closeTcp();
    closeSerialPort();
}

bool DeviceLink::openSerialPort() {
    closeSerialPort();
    serialFd_ = link::openSerialPort(ports_, settings_.comPort,
                                     serialParametersOf(settings_, settings_.baudRate),
                                     &lastOpenFailure_);
    return serialFd_ >= 0;
}

// A worker never outlives the descriptor it uses: the system could hand the number to the next
// open at once.
void DeviceLink::closeSerialPort() {
    listener_.stop();
    // One engine serves both links, so closing an open serial port also ends a transaction that is
    // running over TCP.
    if (serialFd_ >= 0) stopAndJoinTransaction();
    link::closeSerialPort(serialFd_);
}

bool DeviceLink::connectTcp() {
    link::closeTcp(tcpSocket_);
    tcpSocket_ = link::connectTcp(settings_.ipAddress(), settings_.tcpPort, settings_.timeoutMs,
                                  &lastOpenFailure_);
    return tcpSocket_ >= 0;
}

int DeviceLink::beginConnectTcp() {
    closeTcp();
    // The new socket is only returned, not stored: until adoptTcpSocket receives it, it is the
    // caller's to keep or close.
    return link::beginConnectTcp(settings_.ipAddress(), settings_.tcpPort, &lastOpenFailure_);
}

void DeviceLink::adoptTcpSocket(int socket) {
    // An earlier socket is closed before its number is overwritten, since nothing else here could
    // close it afterwards.
    closeTcp();
    tcpSocket_ = socket;
    // The connection has succeeded, so a failure left by an earlier attempt must not be reported
    // any more.
    lastOpenFailure_ = {};
    startKeepAlive();
}

void DeviceLink::closeTcp() {
    // The keep-alive runs on an engine of its own, so joining the transaction below would not end
    // it.
    stopKeepAlive();
    if (tcpSocket_ >= 0) stopAndJoinTransaction();
    link::closeTcp(tcpSocket_);
}

void DeviceLink::startKeepAlive() {
    keepAlive_.beginPing(settings_.ipAddress(), settings_.keepAlivePeriodMs);
}

void DeviceLink::stopKeepAlive() { keepAlive_.endPing(); }

}  // namespace kestrix::link
