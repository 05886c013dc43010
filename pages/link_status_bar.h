#pragma once

#include <QFrame>
#include <QString>

class QAbstractButton;
class QHBoxLayout;
class QLabel;

namespace kestrix::link {
struct LinkSettings;
}

namespace kestrix::pages {

// The bar under the tabs that every page shows: the link in use (COM n with its device, or
// IP:port), whether it is open, the station and the module address the pages' requests go to.
// Tools put their buttons at its right end.
class LinkStatusBar : public QFrame {
    Q_OBJECT
public:
    explicit LinkStatusBar(QWidget* parent = nullptr);

    // `serialDevice` is the device that the settings' COM port opens (may be empty);
    // `connecting` says that a TCP connection attempt is under way.
    void showLink(const link::LinkSettings& settings, bool open, const QString& serialDevice,
                  bool connecting = false);

    // A tool's button (a QToolButton, say), placed after those added before it; the bar does
    // not take part in what the button does.
    void addToolButton(QAbstractButton* button);

    QString linkText() const;
    QString stateText() const;
    QString stationText() const;
    QString addressText() const;
    // Every part in order, separated by two blanks, as a test or a tool reads the bar.
    QString text() const;

private:
    QLabel* link_;
    QLabel* state_;
    QLabel* station_;
    QLabel* address_;
    QHBoxLayout* tools_;
};

}  // namespace kestrix::pages
