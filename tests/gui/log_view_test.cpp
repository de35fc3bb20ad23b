// The log box: lines come into sight when revealed, the view follows the
// end only when the user left it there, the horizontal range covers the
// widest line, and selected lines reach the clipboard as they were logged.
#include "gui/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QtTest>
#include <string>

using qm::gui::TLogView;

namespace {

void AppendNumbered(TLogView& view, int from, int count) {
    for (int i = from; i < from + count; ++i) view.Append("line " + std::to_string(i));
}

// A clean point inside the viewport's given line (counted from the top).
QPoint RowPoint(TLogView& view, int visibleRow) {
    const int height = view.fontMetrics().lineSpacing();
    return {10, visibleRow * height + height / 2};
}

}  // namespace

class LogViewTest : public QObject {
    Q_OBJECT
private slots:
    // New lines are stored at once but scroll into sight only on Reveal; a
    // view at the end follows them, one scrolled up by the user stays put.
    void FollowsTheEndOnlyWhenThere_data() {
        QTest::addColumn<bool>("scrolledUp");
        QTest::newRow("left at the end") << false;
        QTest::newRow("scrolled up") << true;
    }
    void FollowsTheEndOnlyWhenThere() {
        QFETCH(bool, scrolledUp);
        TLogView view;
        view.resize(300, 150);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        AppendNumbered(view, 0, 200);
        QCOMPARE(view.verticalScrollBar()->maximum(), 0);
        view.Reveal();
        QScrollBar* bar = view.verticalScrollBar();
        QVERIFY(bar->maximum() > 150);
        QCOMPARE(bar->value(), bar->maximum());
        if (scrolledUp) bar->setValue(10);
        AppendNumbered(view, 200, 100);
        view.Reveal();
        QVERIFY(bar->maximum() > 250);
        QCOMPARE(bar->value(), scrolledUp ? 10 : bar->maximum());
        QCOMPARE(view.Lines().size(), size_t{300});
        QCOMPARE(view.PlainText().count('\n'), 299);
        QVERIFY(view.PlainText().startsWith("line 0\nline 1\n"));
        QVERIFY(view.PlainText().endsWith("line 298\nline 299"));
    }

    // A click and a shift-click select whole lines; the copy key puts them
    // on the clipboard, UTF-8 names intact. Select All takes every line,
    // and clearing the log drops the selection.
    void SelectedLinesAreCopied() {
        TLogView view;
        view.resize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.Append("Start processing file #1");
        view.Append("File Name: d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC.txt");
        view.Append("Compressed size: 10");
        view.Append("Done processing file #1");
        view.Reveal();
        QCOMPARE(view.SelectedText(), QString());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, RowPoint(view, 1));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, RowPoint(view, 2));
        QApplication::clipboard()->clear();
        QTest::keySequence(&view, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(),
                 QString::fromUtf8("File Name: d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC.txt\nCompressed size: 10"));
        // A click below the last line selects the last line.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, RowPoint(view, 8));
        QCOMPARE(view.SelectedText(), QString("Done processing file #1"));
        QTest::keySequence(&view, QKeySequence::SelectAll);
        QTest::keySequence(&view, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), view.PlainText());
        view.Clear();
        QCOMPARE(view.SelectedText(), QString());
        QCOMPARE(view.PlainText(), QString());
        QCOMPARE(view.verticalScrollBar()->maximum(), 0);
    }

    // The horizontal range reaches the end of the longest line; a line
    // that is shorter in bytes but wider on screen widens it once shown.
    void HorizontalRangeCoversTheWidestLine() {
        TLogView view;
        view.resize(200, 120);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.Append("short");
        view.Reveal();
        QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
        const std::string longLine(120, 'i');
        view.Append(longLine);
        view.Reveal();
        const int viewWidth = view.viewport()->width();
        const int longWidth = view.fontMetrics().horizontalAdvance(QString::fromStdString(longLine));
        QVERIFY(view.horizontalScrollBar()->maximum() >= longWidth - viewWidth);
        const std::string wide(100, 'W');
        QVERIFY(view.fontMetrics().horizontalAdvance(QString::fromStdString(wide)) > longWidth);
        view.Append(wide);
        view.Reveal();
        view.viewport()->repaint();
        QVERIFY(view.horizontalScrollBar()->maximum() >=
                view.fontMetrics().horizontalAdvance(QString::fromStdString(wide)) - viewWidth);
    }
};

QTEST_MAIN(LogViewTest)
#include "log_view_test.moc"
