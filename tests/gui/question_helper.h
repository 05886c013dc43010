#pragma once

// Answers the question box that a click may open, by the role of its button (the texts are
// Qt's translation), and tells whether one was asked.
#include <QAbstractButton>
#include <QMessageBox>
#include <memory>

#include "tests/gui/modal_helper.h"

namespace kestrix::testing {

struct Asked {
    bool asked = false;
    QString text;  // of the question, when one was asked
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Clicks `button`; a question it asks is answered with the button of `role` (YesRole, NoRole).
inline Asked clickAnswering(QAbstractButton* button,
                            QMessageBox::ButtonRole role = QMessageBox::YesRole) {
    auto asked = std::make_shared<Asked>();
    onNextModal<QMessageBox>([asked, role](QMessageBox* box) {
        asked->asked = true;
        asked->text = box->text();
        if (QAbstractButton* d = box->defaultButton()) asked->defaultButton = box->standardButton(d);
        for (QAbstractButton* b : box->buttons()) {
            if (box->buttonRole(b) == role) {
                b->click();
                return;
            }
        }
    });
    button->click();
    cancelPendingModals();
    return *asked;
}

}  // namespace kestrix::testing
