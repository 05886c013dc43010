#include "app/sheet_link.h"

#include <QLineEdit>
#include <QMetaObject>
#include <QStringDecoder>
#include <QStringEncoder>
#include <mutex>
#include <optional>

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
    Listener(SheetLink* owner, std::uint64_t generation, QLineEdit* statusLine)
        : owner_(owner), generation_(generation), statusLine_(statusLine),
          mailbox_(std::make_shared<Mailbox>()) {}

    void onAnswer(link::PageCode page, std::span<const std::uint8_t> bytes, int received,
                  std::string_view outcome) override {
        Answer answer{page, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), received,
                      QString::fromUtf8(outcome.data(), static_cast<qsizetype>(outcome.size()))};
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

private:
    struct Answer {
        link::PageCode page;
        std::vector<std::uint8_t> bytes;
        int received = 0;
        QString outcome;
        int superseded = 0;  // older answers that this one replaced before they were shown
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
    QPointer<QLineEdit> statusLine_;
    std::shared_ptr<Mailbox> mailbox_;
};

SheetLink::SheetLink(const link::LinkSettings& settings, link::ComPortMap ports,
                     AnswerSink answers, StatusSink showStatus, link::TickClock clock,
                     QObject* parent)
    : QObject(parent),
      answers_(std::move(answers)),
      showStatus_(std::move(showStatus)),
      link_(settings, std::move(ports), std::move(clock)) {}

SheetLink::~SheetLink() { shutdown(); }

int SheetLink::showOpenResult(link::LinkOpenResult result) {
    switch (result) {
        case link::LinkOpenResult::AlreadyOpen: return 0;
        case link::LinkOpenResult::Opened:
            if (showStatus_) showStatus_(QStringLiteral("打开端口成功!"));
            Q_EMIT linkStateChanged();
            return 0;
        case link::LinkOpenResult::Failed: break;
    }
    if (showStatus_) showStatus_(QStringLiteral("打开端口失败!"));
    Q_EMIT linkStateChanged();
    return -1;
}

int SheetLink::ensureLinkOpen() { return showOpenResult(link_.ensureLinkOpen()); }

int SheetLink::reopenLink() {
    // Reports of the transaction that the reopen ends are no longer shown.
    ++generation_;
    return showOpenResult(link_.reopenLink());
}

int SheetLink::startTransaction(link::PageCode page, std::span<const std::uint8_t> request,
                                int expectedAnswerLength, int repeatCount,
                                QLineEdit* statusLine) {
    // Opened whatever happens next: a failed open still runs, into its time-out.
    ensureLinkOpen();
    if (link_.transactionEngine().busy()) return 0;
    auto listener = std::make_unique<Listener>(this, generation_, statusLine);
    if (link_.startTransaction(page, request, expectedAnswerLength, repeatCount,
                               listener.get())) {
        // The engine was idle, so the previous worker no longer uses its listener.
        listener_ = std::move(listener);
    }
    return 0;
}

void SheetLink::stopTransaction() { link_.stopTransaction(); }

link::TrafficRing* SheetLink::attachTraffic(bool on) {
    if (on && !traffic_) traffic_ = std::make_unique<link::TrafficRing>();
    link_.transactionEngine().attachTraffic(on ? traffic_.get() : nullptr);
    return on ? traffic_.get() : nullptr;
}

void SheetLink::shutdown() {
    ++generation_;
    const bool wasOpen = link_.serialFd() >= 0 || link_.tcpSocket() >= 0;
    link_.shutdown();
    if (wasOpen) Q_EMIT linkStateChanged();
}

QString SheetLink::serialDeviceName(int comPort) const {
    return QString::fromStdString(link_.ports().devicePath(comPort));
}

}  // namespace kestrix::app
