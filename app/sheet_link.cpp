#include "app/sheet_link.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QStringDecoder>
#include <QSocketNotifier>
#include <QStringEncoder>
#include <QTimer>
#include <poll.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "link/tcp_link.h"
#include "pages/sheet_page.h"
#include "pages/ui_thread.h"

namespace kestrix::app {

QString nextProgressText(const QString& text) {
    QStringEncoder encode("GBK");
    QStringDecoder decode("GBK");
    if (!encode.isValid() || !decode.isValid()) {
        return QString::fromStdString(link::progressDotText(text.toStdString()));
    }
    const QByteArray bytes = encode(text);
    const std::string next = link::progressDotText(std::string_view(bytes.data(), bytes.size()));
    return decode(QByteArray(next.data(), static_cast<qsizetype>(next.size())));
}

// Runs on the worker thread: copies what it reports and queues it for the user-interface
// thread, where the generation decides whether it is still wanted. Answers go through a
// mailbox of one: however fast they come (interval 0 over TCP), the window's queue holds at
// most one of them, so memory stays flat and a click (stop, exit) is never queued behind
// thousands of answers.
class SheetLink::Listener : public link::TransactionListener {
public:
    Listener(SheetLink* owner, std::uint64_t generation, std::uint64_t start,
             QLineEdit* statusLine)
        : owner_(owner), generation_(generation), start_(start), statusLine_(statusLine),
          mailbox_(std::make_shared<Mailbox>()) {}

    void onAnswer(link::PageCode page, std::span<const std::uint8_t> bytes, int received,
                  std::string_view outcome) override {
        Answer answer{page, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), received,
                      QString::fromUtf8(outcome.data(), static_cast<qsizetype>(outcome.size())),
                      0, std::chrono::steady_clock::now()};
        {
            std::lock_guard lock(mailbox_->mutex);
            if (mailbox_->waiting) answer.superseded = mailbox_->waiting->superseded + 1;
            mailbox_->waiting = std::move(answer);
            if (mailbox_->posted) return;
            mailbox_->posted = true;
        }
        post([mailbox = mailbox_](SheetLink* owner) {
            std::optional<Answer> a;
            {
                std::lock_guard lock(mailbox->mutex);
                a.swap(mailbox->waiting);
                mailbox->posted = false;
            }
            if (!a) return;
            owner->handedOver_ = a->handedOver;
            owner->taken_ = std::chrono::steady_clock::now();
            if (a->superseded > 0 && owner->superseded_) owner->superseded_(a->page, a->superseded);
            if (owner->answers_) owner->answers_(a->page, a->bytes, a->received, a->outcome);
        });
    }
    void onStatusCleared() override {
        post([line = statusLine_](SheetLink*) {
            if (line) line->setText(QString());
        });
    }
    void onProgressDot() override {
        post([line = statusLine_](SheetLink*) {
            if (line) line->setText(nextProgressText(line->text()));
        });
    }
    // Not dropped with the generation: a page learns that its transaction ended also when the
    // link it ran on was closed, unless a newer start has reported it already.
    void onFinished() override {
        SheetLink* owner = owner_;
        pages::postToThreadOf(owner, [owner, start = start_] {
            if (owner->startCount_ == start) owner->reportEnded();
        });
    }

private:
    struct Answer {
        link::PageCode page;
        std::vector<std::uint8_t> bytes;
        int received = 0;
        QString outcome;
        int superseded = 0;  // older answers that this one replaced before they were shown
        std::chrono::steady_clock::time_point handedOver;
    };
    // Shared with the queued call, which may run after a new transaction replaced this listener.
    struct Mailbox {
        std::mutex mutex;
        std::optional<Answer> waiting;
        bool posted = false;  // a call that takes `waiting` is queued
    };

    template <typename F>
    void post(F action) {
        // The owner is the context object: should it be gone, the call is dropped.
        SheetLink* owner = owner_;
        const std::uint64_t generation = generation_;
        pages::postToThreadOf(owner, [owner, generation, action = std::move(action)]() mutable {
            if (owner->generation_ == generation) action(owner);
        });
    }

    SheetLink* owner_;
    std::uint64_t generation_;
    std::uint64_t start_;
    QPointer<QLineEdit> statusLine_;
    std::shared_ptr<Mailbox> mailbox_;
};

SheetLink::SheetLink(const link::LinkSettings& settings, link::ComPortMap ports,
                     AnswerSink answers, StatusSink showStatus, link::TickClock clock,
                     QObject* parent)
    : QObject(parent),
      settings_(settings),
      answers_(std::move(answers)),
      showStatus_(std::move(showStatus)),
      link_(settings, std::move(ports), std::move(clock)) {}

namespace {
// How long a TCP connection attempt may hold the window's thread before the event loop watches
// it instead: short enough to go unnoticed.
constexpr int kConnectGraceMs = 10;
}  // namespace

struct SheetLink::Connecting {
    int socket = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> timer;
};

SheetLink::~SheetLink() { shutdown(); }

QString SheetLink::failureMessage() const {
    const link::LinkOpenFailure& f = link_.lastOpenFailure();
    QString why;
    switch (f.kind) {
        case link::LinkOpenError::None: return tr("打开端口失败!");
        case link::LinkOpenError::UnsupportedBaudRate:
            return tr("不支持的波特率: %1").arg(settings_.baudRate);
        case link::LinkOpenError::NoSuchDevice: why = tr("设备不存在"); break;
        case link::LinkOpenError::NotATerminal: why = tr("不是串口设备"); break;
        case link::LinkOpenError::UnsupportedSettings: why = tr("串口不支持该波特率或帧格式"); break;
        case link::LinkOpenError::Refused: why = tr("连接被拒绝"); break;
        case link::LinkOpenError::TimedOut: why = tr("连接超时"); break;
        case link::LinkOpenError::Unreachable: why = tr("无法到达主机"); break;
        case link::LinkOpenError::BadAddress: why = tr("IP地址无效"); break;
        case link::LinkOpenError::System:
            why = QString::fromLocal8Bit(std::strerror(f.error));
            break;
    }
    const link::LinkSettings& s = settings_;
    const QString where =
        s.useTcp != 0
            ? QStringLiteral("%1:%2").arg(QString::fromStdString(s.ipAddress())).arg(s.tcpPort)
            : QString::fromStdString(link_.ports().devicePath(s.comPort));
    return tr("打开端口失败! %1: %2").arg(why, where);
}

int SheetLink::showOpenResult(link::LinkOpenResult result) {
    switch (result) {
        case link::LinkOpenResult::AlreadyOpen: return 0;
        case link::LinkOpenResult::Opened:
            if (showStatus_) showStatus_(QCoreApplication::translate("kestrix", "打开端口成功!"));
            Q_EMIT linkStateChanged();
            return 0;
        case link::LinkOpenResult::Failed: break;
    }
    if (showStatus_) showStatus_(failureMessage());
    Q_EMIT linkStateChanged();
    return -1;
}

int SheetLink::ensureLinkOpen() {
    if (settings_.useTcp == 0) return showOpenResult(link_.ensureLinkOpen());
    if (link_.chosenLinkOpen() || connecting_) return 0;
    return beginTcpConnect(nullptr);
}

int SheetLink::reopenLink() {
    if (settings_.useTcp == 0) {
        link::LinkOpenResult result{};
        endFromOutside([&] { result = link_.reopenLink(); });
        return showOpenResult(result);
    }
    endFromOutside([this] {
        cancelTcpConnect();
        link_.stopAndJoinTransaction();
    });
    return beginTcpConnect(nullptr);
}

int SheetLink::beginTcpConnect(QLineEdit* statusLine) {
    const int socket = link_.beginConnectTcp();
    if (socket < 0) return showOpenResult(link::LinkOpenResult::Failed);
    connecting_ = std::make_unique<Connecting>();
    connecting_->socket = socket;
    // A controller on the local network answers within a few milliseconds: its result is
    // taken at once, so a click sees it as before. Only a slower attempt is left to the loop.
    pollfd ready{socket, POLLOUT, 0};
    if (::poll(&ready, 1, kConnectGraceMs) > 0) {
        endTcpConnect(false);
        return link_.chosenLinkOpen() ? 0 : -1;
    }
    connecting_->notifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
    connect(connecting_->notifier.get(), &QSocketNotifier::activated, this,
            [this] { endTcpConnect(false); });
    connecting_->timer = std::make_unique<QTimer>();
    connecting_->timer->setSingleShot(true);
    connect(connecting_->timer.get(), &QTimer::timeout, this, [this] { endTcpConnect(true); });
    connecting_->timer->start(std::max(settings_.timeoutMs, 1));
    const QString text = tr("正在连接 %1:%2...")
                             .arg(QString::fromStdString(settings_.ipAddress()))
                             .arg(settings_.tcpPort);
    if (statusLine) {
        // After the text that the page shows once its request is handed over.
        QPointer<QLineEdit> line(statusLine);
        QTimer::singleShot(0, this, [this, line, text] {
            if (line && connecting_) line->setText(text);
        });
    } else if (showStatus_) {
        showStatus_(text);
    }
    Q_EMIT linkStateChanged();
    return 0;
}

void SheetLink::endTcpConnect(bool timedOut) {
    if (!connecting_) return;
    int socket = connecting_->socket;
    // Deleted later: this may run inside the notifier's own signal.
    if (connecting_->notifier) {
        connecting_->notifier->setEnabled(false);
        connecting_->notifier.release()->deleteLater();
    }
    if (connecting_->timer) connecting_->timer.release()->deleteLater();
    connecting_.reset();
    link::LinkOpenFailure why;
    if (timedOut) {
        link::closeTcp(socket);
        link_.setOpenFailure({link::LinkOpenError::TimedOut, ETIMEDOUT});
    } else if (link::finishConnectTcp(socket, &why)) {
        link_.adoptTcpSocket(socket);
    } else {
        link_.setOpenFailure(why);
    }
    showOpenResult(link_.chosenLinkOpen() ? link::LinkOpenResult::Opened
                                          : link::LinkOpenResult::Failed);
    if (!pending_) return;
    PendingStart p = std::move(*pending_);
    pending_.reset();
    if (!startNow(p.page, p.request, p.expectedAnswerLength, p.repeatCount, p.statusLine)) {
        reportEnded();
        return;
    }
    if (p.stopped) link_.stopTransaction();
}

void SheetLink::cancelTcpConnect() {
    pending_.reset();
    if (!connecting_) return;
    link::closeTcp(connecting_->socket);
    connecting_.reset();
}

int SheetLink::startTransaction(link::PageCode page, std::span<const std::uint8_t> request,
                                int expectedAnswerLength, int repeatCount,
                                QLineEdit* statusLine) {
    if (link_.listening()) {
        // Queued, so that it follows the text the page shows after asking.
        QPointer<QLineEdit> line(statusLine);
        pages::postToThreadOf(this, [line, text = tr("只监听模式, 不发送")] {
            if (line) line->setText(text);
        });
        return 0;
    }
    // Opened whatever happens next: a failed open still runs, into its time-out.
    if (settings_.useTcp != 0 && !link_.chosenLinkOpen() && !connecting_)
        beginTcpConnect(statusLine);
    else
        ensureLinkOpen();
    if (pending_ || link_.transactionEngine().busy()) {
        if (statusLine) statusLine->setText(tr("通讯忙, 请先停止正在进行的读取"));
        return pages::kTransactionBusy;
    }
    // The engine is idle: the previous transaction has ended, even if its notice is queued.
    reportEnded();
    ++startCount_;
    running_ = true;
    runningPage_ = page;
    runningStatusLine_ = statusLine;
    if (connecting_) {
        // Waits for the connection, as a request waits for a busy engine: one at a time.
        pending_ = PendingStart{page, {request.begin(), request.end()}, expectedAnswerLength,
                                repeatCount, statusLine};
        return pages::kTransactionStarted;
    }
    if (startNow(page, request, expectedAnswerLength, repeatCount, statusLine))
        return pages::kTransactionStarted;
    reportEnded();
    return pages::kTransactionBusy;
}

bool SheetLink::startNow(link::PageCode page, std::span<const std::uint8_t> request,
                         int expectedAnswerLength, int repeatCount, QLineEdit* statusLine) {
    if (link_.transactionEngine().busy()) return false;
    auto listener = std::make_unique<Listener>(this, generation_, startCount_, statusLine);
    if (!link_.startTransaction(page, request, expectedAnswerLength, repeatCount,
                                listener.get()))
        return false;
    // The engine was idle, so the previous worker no longer uses its listener.
    listener_ = std::move(listener);
    return true;
}

void SheetLink::stopTransaction() {
    if (pending_) pending_->stopped = true;
    link_.stopTransaction();
}

bool SheetLink::setListenOnly(bool on, QString* reason) {
    if (!on) {
        link_.stopListening();
        Q_EMIT linkStateChanged();
        return true;
    }
    if (settings_.useTcp != 0) {
        if (reason) *reason = tr("只监听只用于串口");
        return false;
    }
    if (!traffic_) traffic_ = std::make_unique<link::TrafficRing>();
    const bool listening = link_.startListening(*traffic_);
    if (!listening && reason) *reason = tr("打开端口失败!");
    Q_EMIT linkStateChanged();
    return listening;
}

link::TrafficRing* SheetLink::attachTraffic(bool on) {
    if (on && !traffic_) traffic_ = std::make_unique<link::TrafficRing>();
    link_.transactionEngine().attachTraffic(on ? traffic_.get() : nullptr);
    return on ? traffic_.get() : nullptr;
}

void SheetLink::reportEnded() {
    if (!running_) return;
    running_ = false;
    Q_EMIT transactionEnded(runningPage_);
}

template <typename F>
void SheetLink::endFromOutside(F closing) {
    const bool stopped = running_ && (pending_ || link_.transactionEngine().busy());
    // Reports of the transaction that this ends are no longer shown.
    ++generation_;
    closing();
    if (stopped && runningStatusLine_)
        runningStatusLine_->setText(
            QCoreApplication::translate("kestrix", link::kOutcomeStopped.data()));
    reportEnded();
}

void SheetLink::closeLinks() {
    const bool wasOpen = connecting_ || link_.serialFd() >= 0 || link_.tcpSocket() >= 0;
    endFromOutside([this] {
        cancelTcpConnect();
        link_.shutdown();
    });
    if (wasOpen) Q_EMIT linkStateChanged();
}

void SheetLink::shutdown() { closeLinks(); }

QString SheetLink::serialDeviceName(int comPort) const {
    return QString::fromStdString(link_.ports().devicePath(comPort));
}

}  // namespace kestrix::app
