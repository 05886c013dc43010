#pragma once

#include <cstdint>
#include <span>

#include "link/bus_listener.h"
#include "link/com_port_map.h"
#include "link/transaction_engine.h"
#include "link/frame.h"
#include "link/link_open_failure.h"
#include "link/link_settings.h"
#include "link/tick.h"

namespace kestrix::link {

enum class LinkOpenResult {
    AlreadyOpen,  // nothing to do, nothing to show
    Opened,       // "打开端口成功!"
    Failed,       // "打开端口失败!"
};

// The sheet's device link: the serial port, the TCP socket with its keep-alive, and the two
// engine objects. Used from one thread (the user-interface thread). A running worker is
// stopped and joined before the link it uses is closed or reopened; Shutdown (also run by the
// destructor) stops and joins every worker and closes every link.
class DeviceLink {
public:
    DeviceLink(const LinkSettings& settings, ComPortMap ports, TickClock clock = systemTick);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Opens the link that the settings choose if it is not open; the other kind stays as it is.
    LinkOpenResult ensureLinkOpen();
    // Closes the chosen link and opens it again (TCP: with a fresh keep-alive).
    LinkOpenResult reopenLink();

    // Hands one request to the transaction engine over the chosen link, as it is (open or
    // not: a closed link ends in "超时"). False when the engine is busy: the request is dropped.
    // Interval and time-out come from the settings.
    bool startTransaction(PageCode page, std::span<const std::uint8_t> request,
                          int expectedAnswerLength, int repeatCount,
                          TransactionListener* listener);
    void stopTransaction();
    // Stops the running transaction and waits for its worker.
    void stopAndJoinTransaction();

    void shutdown();

    // Listen-only: the serial port of the settings (opened when closed) is read into `ring` by
    // a bus listener and nothing is sent: startTransaction refuses meanwhile. False on a TCP
    // link or when the port does not open. Closing the port ends it.
    bool startListening(TrafficRing& ring);
    void stopListening();
    bool listening() const { return listener_.running(); }

    // The closes stop and join a running transaction first.
    bool openSerialPort();
    void closeSerialPort();
    bool connectTcp();
    void closeTcp();  // stopKeepAlive, then the socket
    // The TCP connection in two steps, for an event loop that must not wait: begin closes the
    // TCP link and starts the attempt (the socket, or -1 when it failed at once); a socket whose
    // connection completed (finishConnectTcp) is adopted as the open link, with its keep-alive.
    int beginConnectTcp();
    void adoptTcpSocket(int socket);
    // Why the last opening failed.
    const LinkOpenFailure& lastOpenFailure() const { return lastOpenFailure_; }
    void setOpenFailure(const LinkOpenFailure& failure) { lastOpenFailure_ = failure; }
    void startKeepAlive();
    void stopKeepAlive();

    // Whether the link that the settings choose is open now.
    bool chosenLinkOpen() const {
        return settings_.useTcp != 0 ? tcpSocket_ >= 0 : serialFd_ >= 0;
    }
    int serialFd() const { return serialFd_; }
    int tcpSocket() const { return tcpSocket_; }
    const ComPortMap& ports() const { return ports_; }
    // From the next opening of the serial port on.
    void setPort(int comPort, std::string device) { ports_.set(comPort, std::move(device)); }
    TransactionEngine& transactionEngine() { return engine_; }
    TransactionEngine& keepAliveEngine() { return keepAlive_; }

private:
    LinkOpenResult openChosen();

    const LinkSettings& settings_;
    ComPortMap ports_;
    TransactionEngine engine_;
    TransactionEngine keepAlive_;
    int serialFd_ = -1;
    BusListener listener_;  // listen-only, on serialFd_
    int tcpSocket_ = -1;
    LinkOpenFailure lastOpenFailure_;
};

}  // namespace kestrix::link
