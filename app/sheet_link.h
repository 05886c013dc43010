#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "link/com_port_map.h"
#include "link/device_link.h"
#include "link/frame.h"
#include "link/link_settings.h"
#include "link/tick.h"
#include "link/traffic.h"

class QLineEdit;
class QSocketNotifier;
class QTimer;

namespace kestrix::app {

// The sheet's device link in the window: opens and reopens the links with their messages, and
// brings the engine's reports to the user-interface thread. The worker never touches a widget:
// each answer, status clear and progress dot is a queued call that runs here, and is dropped
// when the link was reopened (or shut down) since its transaction began.
class SheetLink : public QObject {
    Q_OBJECT
public:
    using AnswerSink = std::function<void(link::PageCode page, const std::vector<std::uint8_t>&,
                                          int received, const QString& outcome)>;
    using StatusSink = std::function<void(const QString& message)>;
    // How many answers of `page` were replaced by a newer one before the window showed them.
    using SupersededSink = std::function<void(link::PageCode page, int count)>;

    // `answers` hands an answer to the page of its code; `showStatus` writes the link messages
    // (the system page's status line). Both run on the user-interface thread.
    SheetLink(const link::LinkSettings& settings, link::ComPortMap ports, AnswerSink answers,
              StatusSink showStatus, link::TickClock clock = link::systemTick,
              QObject* parent = nullptr);
    ~SheetLink() override;

    // 0 when the chosen link is open afterwards or its TCP connection is under way, -1 when
    // opening failed; shows "打开端口成功!" or "打开端口失败!" (with the reason) whenever it tried.
    // A TCP connection is never waited for: the event loop watches it, the window answers
    // meanwhile, and the message comes when it ends (within the link time-out).
    int ensureLinkOpen();
    int reopenLink();
    bool connecting() const { return connecting_ != nullptr; }

    // Opens the link if needed, then hands the request to the engine and returns
    // pages::kTransactionStarted. While another transaction runs (or waits) the request is
    // dropped, the status line says "通讯忙, 请先停止正在进行的读取" and the result is
    // pages::kTransactionBusy. The status line gets the progress dots.
    // While a TCP connection is under way the request waits for its end (one at a time; the
    // status line says "正在连接 HOST:PORT..."), and runs then whatever the end, as a request on
    // a link that failed to open runs into its time-out.
    int startTransaction(link::PageCode page, std::span<const std::uint8_t> request,
                         int expectedAnswerLength, int repeatCount, QLineEdit* statusLine);
    void stopTransaction();
    // At most one answer waits for the user-interface thread: a newer one replaces it, and
    // `superseded` hears how many were replaced, just before the answer that replaced them.
    void setSupersededSink(SupersededSink superseded) { superseded_ = std::move(superseded); }

    // When the worker handed over the last answer shown, and when this thread took it (steady
    // clock): the hand-over's own delay, and the start of "answer to painted" in the benchmarks.
    std::chrono::steady_clock::time_point lastAnswerHandedOver() const { return handedOver_; }
    std::chrono::steady_clock::time_point lastAnswerTaken() const { return taken_; }

    // Stops and joins the running transaction and closes both links, so that the next request
    // opens the link with the settings then in force; reports still queued are dropped.
    void closeLinks();
    // The same, at the end.
    void shutdown();

    QString serialDeviceName(int comPort) const;
    link::DeviceLink& deviceLink() { return link_; }
    bool chosenLinkOpen() const { return link_.chosenLinkOpen(); }

    // The engine's traffic capture for the monitor: on attaches the ring (made at the first
    // call, kept until the link goes) and returns it; off detaches it.
    link::TrafficRing* attachTraffic(bool on);

    // Listen-only ("只监听"): the serial port is only read, into the traffic ring; while it
    // lasts every page's request is refused with "只监听模式, 不发送" on its status line. False,
    // with the reason, on a TCP link or when the port does not open.
    bool setListenOnly(bool on, QString* reason = nullptr);
    bool listenOnly() const { return link_.listening(); }

Q_SIGNALS:
    // A link was opened, failed to open or was closed.
    void linkStateChanged();
    // The transaction that `page` started has ended: by itself, by a stop, or because its link
    // was closed or reopened. Once per transaction, on the user-interface thread, after its
    // last answer; before the next transaction starts.
    void transactionEnded(link::PageCode page);

private:
    class Listener;

    int showOpenResult(link::LinkOpenResult result);
    // The text of "打开端口失败!" with the reason of the last failure.
    QString failureMessage() const;
    int beginTcpConnect(QLineEdit* statusLine);
    void endTcpConnect(bool timedOut);
    void cancelTcpConnect();
    bool startNow(link::PageCode page, std::span<const std::uint8_t> request,
                  int expectedAnswerLength, int repeatCount, QLineEdit* statusLine);
    // Runs `closing`, which stops and joins the worker; a transaction that was still running
    // (or waiting for its connection) shows "已停止" (its own last answer is dropped with the
    // old link) and is reported ended.
    template <typename F>
    void endFromOutside(F closing);
    void reportEnded();

    // The transaction last accepted, until its end is reported.
    bool running_ = false;
    link::PageCode runningPage_ = link::PageCode::System;
    QPointer<QLineEdit> runningStatusLine_;
    std::uint64_t startCount_ = 0;

    // A TCP connection under way: its socket, watched for writing, and its time-out.
    struct Connecting;
    std::unique_ptr<Connecting> connecting_;
    // The request that waits for the connection.
    struct PendingStart {
        link::PageCode page;
        std::vector<std::uint8_t> request;
        int expectedAnswerLength;
        int repeatCount;
        QPointer<QLineEdit> statusLine;
        bool stopped = false;  // a stop came meanwhile: it sends once and ends at its first pass
    };
    std::optional<PendingStart> pending_;

    const link::LinkSettings& settings_;
    AnswerSink answers_;
    std::chrono::steady_clock::time_point handedOver_{};
    std::chrono::steady_clock::time_point taken_{};
    SupersededSink superseded_;
    StatusSink showStatus_;
    // Bumped when the link is reopened or shut down; a report of an older one is not shown.
    std::uint64_t generation_ = 0;
    // Declared before the link: a worker that still holds it ends before it goes.
    std::unique_ptr<link::TrafficRing> traffic_;
    link::DeviceLink link_;
    // The listener of the running (or last) transaction; the worker holds a pointer to it.
    std::unique_ptr<Listener> listener_;
};

// Applies one progress dot to a status text, counting bytes of its GBK form.
QString nextProgressText(const QString& text);

}  // namespace kestrix::app
