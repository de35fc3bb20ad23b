/*
 * Asks the overwrite question in a modal message box and turns the button pressed into an answer.
 * The box subclass remembers a close that came without a button, and that note is read before the
 * buttons are compared, since Qt by then names the escape button.
 */
#include "sfxstub/answer_box.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <iterator>

namespace qm::sfx {

using platform::OverwriteAnswer;

namespace {

// A message box that tells its close box apart from its escape button:
// Qt reports both as the escape button.
class TAnswerBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool ClosedByBox() const { return closedByBox_; }

protected:
    void closeEvent(QCloseEvent* event) override {
        // Has to run before the base handler, which records the escape button as the clicked one;
        // tested afterwards, a closed box would look like No.
        if (clickedButton() == nullptr) closedByBox_ = true;
        QMessageBox::closeEvent(event);
    }

private:
    bool closedByBox_ = false;
};

}  // namespace

OverwriteAnswer AskOverwriteQuestion(QWidget* parent, const std::string& text) {
    TAnswerBox box(QMessageBox::Question, "Confirm",
                   QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::NoButton, parent);
    box.setObjectName("MessageBox");
    struct Choice {
        const char* text;
        QMessageBox::ButtonRole role;
        OverwriteAnswer answer;
    };
    // Row order matters: the row index numbers the object names and the slots of buttons, and the
    // code below takes slot 0 as the default and slot 1 as the escape button.
    static constexpr Choice kChoices[] = {{"&Yes", QMessageBox::YesRole, OverwriteAnswer::Yes},
                                          {"&No", QMessageBox::NoRole, OverwriteAnswer::No},
                                          {"N&o to All", QMessageBox::NoRole, OverwriteAnswer::NoToAll},
                                          {"Yes to &All", QMessageBox::YesRole, OverwriteAnswer::YesToAll}};
    QAbstractButton* buttons[std::size(kChoices)] = {};
    for (size_t i = 0; i < std::size(kChoices); ++i) {
        buttons[i] = box.addButton(kChoices[i].text, kChoices[i].role);
        buttons[i]->setObjectName(QString("btnAnswer%1").arg(i));
    }
    box.setDefaultButton(static_cast<QPushButton*>(buttons[0]));
    box.setEscapeButton(buttons[1]);
    box.exec();
    if (box.ClosedByBox()) return OverwriteAnswer::Cancel;
    for (size_t i = 0; i < std::size(kChoices); ++i)
        if (box.clickedButton() == buttons[i]) return kChoices[i].answer;
    return OverwriteAnswer::Cancel;
}

}  // namespace qm::sfx
