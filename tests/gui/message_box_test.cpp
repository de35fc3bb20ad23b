// The five-answer overwrite question: each button gives its own answer, the
// buttons carry the front end's captions in its order, and the box is the
// desktop's question box.
#include "gui/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

using qm::platform::OverwriteAnswer;

namespace {

// Clicks the named button of the next message box once it is shown, and
// records what the box showed.
struct BoxAnswerer {
    QString buttonName;
    QString caption;
    QStringList buttonTexts;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

    void Arm() {
        QTimer::singleShot(0, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            caption = box->windowTitle();
            icon = box->icon();
            for (int i = 0; i < 5; ++i) {
                if (auto* b = box->findChild<QAbstractButton*>(QString("btnAnswer%1").arg(i))) buttonTexts << b->text();
            }
            auto* target = box->findChild<QAbstractButton*>(buttonName);
            QVERIFY(target);
            target->click();
        });
    }
};

}  // namespace

class MessageBoxTest : public QObject {
    Q_OBJECT
private slots:
    void EachButtonGivesItsAnswer_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("answer");
        QTest::newRow("yes") << "btnAnswer0" << static_cast<int>(OverwriteAnswer::Yes);
        QTest::newRow("no") << "btnAnswer1" << static_cast<int>(OverwriteAnswer::No);
        QTest::newRow("cancel") << "btnAnswer2" << static_cast<int>(OverwriteAnswer::Cancel);
        QTest::newRow("no to all") << "btnAnswer3" << static_cast<int>(OverwriteAnswer::NoToAll);
        QTest::newRow("yes to all") << "btnAnswer4" << static_cast<int>(OverwriteAnswer::YesToAll);
    }
    void EachButtonGivesItsAnswer() {
        QFETCH(QString, button);
        QFETCH(int, answer);
        BoxAnswerer answerer{button, {}, {}, QMessageBox::NoIcon};
        answerer.Arm();
        OverwriteAnswer got =
            qm::gui::AskOverwriteAll(nullptr, "A file named 'a_fixed.zip' already exists. Overwrite it?");
        QCOMPARE(static_cast<int>(got), answer);
        QCOMPARE(answerer.caption, QString("Confirm"));
        QCOMPARE(answerer.icon, QMessageBox::Question);
        QCOMPARE(answerer.buttonTexts, QStringList({"&Yes", "&No", "Cancel", "N&o to All", "Yes to &All"}));
    }
};

QTEST_MAIN(MessageBoxTest)
#include "message_box_test.moc"
