/*
 * Gives screen readers their own view of the tool's buttons and value labels. Installation
 * registers one factory with QAccessible; Qt then calls it with a class name and an object
 * whenever a widget first needs an interface, and a null result passes the widget on to Qt's own
 * handling. The interfaces keep no state: each query reads the widget as it stands, and an action
 * ends in a click on the real button, so the page's handlers run as they do for the mouse.
 * Building a value label installs the factory too, ahead of the label's first interface.
 */
#include "pages/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

namespace kestrix::pages {

namespace {

// A button as a screen reader sees it: its caption as the name unless one was set, its checked
// state, and press/toggle actions that click it. The click is queued, so that an action that
// opens a dialog does not hold the screen reader's call while the dialog runs.
class ButtonAccessible : public QAccessibleWidget {
public:
    ButtonAccessible(QAbstractButton* button, QAccessible::Role role)
        : QAccessibleWidget(button, role) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(object()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return withoutMnemonic(button()->text());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = button()->isCheckable();
        s.checked = button()->isChecked();
        s.pressed = button()->isDown();
        // The same class serves check boxes and radio buttons, for which the cast gives null; only
        // a push button can be a default button.
        if (auto* push = qobject_cast<QPushButton*>(button())) s.defaultButton = push->isDefault();
        return s;
    }

    // This list is also the filter of doAction: a toggle asked of a button that is not checkable
    // is ignored.
    QStringList actionNames() const override {
        QStringList names{pressAction()};
        if (button()->isCheckable()) names << toggleAction();
        return names;
    }

    void doAction(const QString& name) override {
        if (!button()->isEnabled() || !actionNames().contains(name)) return;
        // Press and toggle both come down to one click, which flips a checkable button by itself.
        // If the button is destroyed before the event loop gets here, Qt drops the queued call.
        QMetaObject::invokeMethod(button(), &QAbstractButton::click, Qt::QueuedConnection);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

class ValueLabelAccessible : public QAccessibleWidget {
public:
    explicit ValueLabelAccessible(ValueLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        // Only the value comes from the shown text; the name falls through to the base class,
        // which finds the one set by the ValueLabel constructor.
        if (t == QAccessible::Value) return static_cast<QLabel*>(object())->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    // Qt passes the class name from the meta-object, namespace included, so renaming or moving
    // ValueLabel means changing this string as well.
    if (className == QLatin1String("kestrix::pages::ValueLabel"))
        return new ValueLabelAccessible(static_cast<ValueLabel*>(object));
    if (className == QLatin1String("QCheckBox"))
        return new ButtonAccessible(static_cast<QAbstractButton*>(object), QAccessible::CheckBox);
    if (className == QLatin1String("QRadioButton"))
        return new ButtonAccessible(static_cast<QAbstractButton*>(object),
                                    QAccessible::RadioButton);
    if (className == QLatin1String("QPushButton")) {
        auto* push = static_cast<QPushButton*>(object);
        // A button with a menu keeps Qt's own interface and its show-menu action.
        if (push->menu()) return nullptr;
        return new ButtonAccessible(push, QAccessible::Button);
    }
    return nullptr;
}

}  // namespace

void installAccessibility() {
    // The initialiser of a local static runs once however often pages call this; the comma
    // expression only gives it a value to store.
    static const bool installed = (QAccessible::installFactory(factory), true);
    (void)installed;
}

QString withoutMnemonic(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            // A doubled mark yields one "&" and skips its partner, so "&&&S" becomes "&S": the
            // first two give "&", the third is dropped as a mnemonic mark. A single "&" at the end
            // is dropped too.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

ValueLabel::ValueLabel(const QString& name, QWidget* parent) : SelectableLabel(parent) {
    installAccessibility();
    setAccessibleName(name);
}

void ValueLabel::setValue(const QString& text) {
    // Setting the same text again sends no event, so a value refreshed without a change is not
    // announced again.
    if (text == this->text()) return;
    setText(text);
    // The event follows setText, so a reader that queries the label in response already gets the
    // new text.
    QAccessibleValueChangeEvent changed(this, text);
    QAccessible::updateAccessibility(&changed);
}

}  // namespace kestrix::pages
