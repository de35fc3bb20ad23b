/*
 * Builds modal message boxes and turns the button pressed into a plain answer. Three of the
 * functions use Qt's standard buttons, with an icon chosen by caption or fixed to the error icon;
 * the last adds five buttons of its own and finds the pressed one by position. exec() returns only
 * once the box is closed, but window events are still handled meanwhile.
 */
#include "gui/message_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "frontend/batch_job.h"
#include "gui/qt_text.h"

namespace qm::gui {

namespace {

// The comparison is exact and case-sensitive, so any other caption, "error" included, gets the
// information icon.
QMessageBox::Icon IconFor(const std::string& caption) {
    if (caption == "Error") return QMessageBox::Critical;
    if (caption == "Warning") return QMessageBox::Warning;
    if (caption == "Confirm") return QMessageBox::Question;
    return QMessageBox::Information;
}

}  // namespace

void ShowMessage(QWidget* parent, const std::string& text, const std::string& caption) {
    QMessageBox box(IconFor(caption), ToQ(caption), ToQ(text), QMessageBox::Ok, parent);
    box.setObjectName("MessageBox");
    box.exec();
}

void ShowFailure(QWidget* parent, const std::string& resultText, const std::string& reason) {
    const std::string text = reason.empty() ? resultText : resultText + "\n\n" + reason;
    QMessageBox box(QMessageBox::Critical, "Error", ToQ(text), QMessageBox::Ok, parent);
    box.setObjectName("MessageBox");
    box.exec();
}

bool AskYesNo(QWidget* parent, const std::string& question, const std::string& caption) {
    QMessageBox box(IconFor(caption), ToQ(caption), ToQ(question), QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName("MessageBox");
    box.setDefaultButton(QMessageBox::Yes);
    // Escape counts as No, because Qt takes the only button with the No role as the escape button.
    return box.exec() == QMessageBox::Yes;
}

platform::OverwriteAnswer AskOverwriteAll(QWidget* parent, const std::string& question) {
    using platform::OverwriteAnswer;
    QMessageBox box(QMessageBox::Question, "Confirm", ToQ(question), QMessageBox::NoButton, parent);
    box.setObjectName("MessageBox");
    // The buttons in the front end's order, each with the answer it gives.
    constexpr OverwriteAnswer kAnswers[] = {OverwriteAnswer::Yes, OverwriteAnswer::No, OverwriteAnswer::Cancel,
                                            OverwriteAnswer::NoToAll, OverwriteAnswer::YesToAll};
    // Entry i of kAnswers, kRoles and kOverwriteButtons belongs to one button, so a change of
    // order must be made in all three.
    constexpr QMessageBox::ButtonRole kRoles[] = {QMessageBox::YesRole, QMessageBox::NoRole, QMessageBox::RejectRole,
                                                  QMessageBox::NoRole, QMessageBox::YesRole};
    QAbstractButton* buttons[5] = {};
    for (int i = 0; i < 5; ++i) {
        buttons[i] = box.addButton(ToQ(kOverwriteButtons[i]), kRoles[i]);
        buttons[i]->setObjectName(QString("btnAnswer%1").arg(i));
    }
    box.setDefaultButton(static_cast<QPushButton*>(buttons[0]));
    // Escape or closing the window counts as pressing button 2, which answers Cancel.
    box.setEscapeButton(buttons[2]);
    box.exec();
    for (int i = 0; i < 5; ++i) {
        if (box.clickedButton() == buttons[i]) return kAnswers[i];
    }
    return OverwriteAnswer::Cancel;
}

}  // namespace qm::gui
