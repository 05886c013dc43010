#include "link/device_link.h"

#include "link/serial_port.h"
#include "link/tcp_link.h"

namespace kestrix::link {

DeviceLink::DeviceLink(const LinkSettings& settings, ComPortMap ports, TickClock clock)
    : settings_(settings), ports_(std::move(ports)), engine_(clock), keepAlive_(clock) {}

DeviceLink::~DeviceLink() { Shutdown(); }

LinkOpenResult DeviceLink::EnsureLinkOpen() {
    if (settings_.useTcp != 0 ? tcpSocket_ >= 0 : serialFd_ >= 0)
        return LinkOpenResult::AlreadyOpen;
    return OpenChosen();
}

LinkOpenResult DeviceLink::ReopenLink() {
    // The running worker uses the descriptor that is about to close; it ends first, also when
    // it runs on a link that never opened.
    StopAndJoinTransaction();
    if (settings_.useTcp != 0) {
        CloseTcp();
        StopKeepAlive();
    } else {
        CloseSerialPort();
    }
    return OpenChosen();
}

LinkOpenResult DeviceLink::OpenChosen() {
    if (settings_.useTcp != 0) {
        if (!ConnectTcp()) return LinkOpenResult::Failed;
        StartKeepAlive();
        return LinkOpenResult::Opened;
    }
    return OpenSerialPort() ? LinkOpenResult::Opened : LinkOpenResult::Failed;
}

bool DeviceLink::StartTransaction(PageCode page, std::span<const std::uint8_t> request,
                                  int expectedAnswerLength, int repeatCount,
                                  TransactionListener* listener) {
    if (engine_.busy()) return false;
    if (settings_.useTcp != 0) {
        return engine_.StartTcp(page, listener, tcpSocket_, request, expectedAnswerLength,
                                repeatCount, settings_.intervalMs, settings_.timeoutMs);
    }
    return engine_.StartSerial(page, listener, serialFd_, request, expectedAnswerLength,
                               repeatCount, settings_.intervalMs, settings_.timeoutMs);
}

void DeviceLink::StopTransaction() { engine_.Stop(); }

void DeviceLink::StopAndJoinTransaction() {
    engine_.Stop();
    engine_.Join();
}

void DeviceLink::Shutdown() {
    StopAndJoinTransaction();
    CloseTcp();
    CloseSerialPort();
}

bool DeviceLink::OpenSerialPort() {
    CloseSerialPort();
    serialFd_ = link::OpenSerialPort(ports_, settings_.comPort,
                                     SerialParametersOf(settings_, settings_.baudRate));
    return serialFd_ >= 0;
}

// A worker never outlives the descriptor it uses: the system could hand the number to the next
// open at once.
void DeviceLink::CloseSerialPort() {
    if (serialFd_ >= 0) StopAndJoinTransaction();
    link::CloseSerialPort(serialFd_);
}

bool DeviceLink::ConnectTcp() {
    link::CloseTcp(tcpSocket_);
    tcpSocket_ = link::ConnectTcp(settings_.ipAddress(), settings_.tcpPort, settings_.timeoutMs);
    return tcpSocket_ >= 0;
}

void DeviceLink::CloseTcp() {
    StopKeepAlive();
    if (tcpSocket_ >= 0) StopAndJoinTransaction();
    link::CloseTcp(tcpSocket_);
}

void DeviceLink::StartKeepAlive() {
    keepAlive_.BeginPing(settings_.ipAddress(), settings_.keepAlivePeriodMs);
}

void DeviceLink::StopKeepAlive() { keepAlive_.EndPing(); }

}  // namespace kestrix::link
