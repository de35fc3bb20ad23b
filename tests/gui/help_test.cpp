// The help pages beside the built programs: each one exists where the
// program looks for it, describes every option the program shows (checked
// against the options table itself) and its report and command line; a
// missing page gives the error box.
#include "gui/help.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include "frontend/settings.h"
#include "programs/DMW/dmw_profile.h"
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"

using qm::OptionBox;

namespace {

// Any name other than MWN or DMW gives the FVN profile, so a further program needs a branch here
// as well as its data rows.
const qm::ProgramProfile& ProfileNamed(const QString& name) {
    if (name == "MWN") return qm::mwn::Profile();
    if (name == "DMW") return qm::dmw::Profile();
    return qm::fvn::Profile();
}

// Captions mark the shortcut letter with '&', which the page text does not carry: "&Help" is
// searched for as "Help".
QString WithoutMnemonic(const char* caption) { return QString(caption).remove('&'); }

}  // namespace

// QtTest runs each test slot once per row of the `_data` slot with the same name; the names and
// types given to QFETCH must match the columns added there.
class HelpTest : public QObject {
    Q_OBJECT
private slots:
    void PageDescribesTheProgram_data() {
        QTest::addColumn<QString>("program");
        // An exact count, kept by hand: showing or hiding an option in a profile means changing
        // its row too.
        QTest::addColumn<int>("shownOptions");
        QTest::addColumn<QStringList>("reportColumns");
        QTest::newRow("FVN") << "FVN" << 9 << QStringList{"File Name", "Size", "Packed", "Recoverable Status"};
        QTest::newRow("MWN") << "MWN" << 3 << QStringList{"No.", "File Name", "File Size"};
        // With an empty list here, a single job heading in the DMW profile would fail the test.
        QTest::newRow("DMW") << "DMW" << 1 << QStringList{};
    }
    void PageDescribesTheProgram() {
        QFETCH(QString, program);
        QFETCH(int, shownOptions);
        QFETCH(QStringList, reportColumns);
        const qm::ProgramProfile& profile = ProfileNamed(program);
        const QString path = QString::fromStdString(qm::gui::HelpFilePath(program.toStdString()));
        // The page is expected in the directory of the running test executable, so the two must be
        // built into the same place.
        QCOMPARE(QFileInfo(path).absolutePath(), QCoreApplication::applicationDirPath());
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QString html = QString::fromUtf8(file.readAll());
        // Rendering drops the tags and decodes entities, and simplified() turns each run of white
        // space into one blank, so a caption wrapped over two source lines still matches.
        QTextDocument document;
        document.setHtml(html);
        const QString text = document.toPlainText().simplified();

        // Every option box the program shows, by its caption.
        qm::OptionsModel options(profile);
        int shown = 0;
        for (OptionBox box : options.LogOrder()) {
            if (!options.Box(box).visible) continue;
            ++shown;
            QVERIFY2(text.contains(qm::OptionCaption(box)), qm::OptionCaption(box));
        }
        // Guards the loop above, which would pass without checking anything if no box were
        // visible.
        QCOMPARE(shown, shownOptions);
        for (const char* label : {qm::kTempDirLabel, qm::kBufSizeLabel})
            QVERIFY2(text.contains(WithoutMnemonic(label)), label);
        // Heading columns the job writes must be those the page explains.
        for (const char* heading : profile.report.jobHeadings) QVERIFY2(reportColumns.contains(heading), heading);
        // Together with the loop before it, this ties the job's headings to the page by way of the
        // row's list.
        for (const QString& column : reportColumns) QVERIFY2(text.contains(column), qPrintable(column));
        // The batch page, the report button and the window's command line.
        for (const char* words : {"Batch Repair", "Source File Name", "Target File Name", "Repair Status", "/O", "/E"})
            QVERIFY2(text.contains(words), words);
        QVERIFY(text.contains(WithoutMnemonic(profile.texts.reportButton)));
        // Looked for in the raw HTML, because style rules do not survive the conversion to plain
        // text.
        QVERIFY(html.contains("prefers-color-scheme: dark"));
        // Self-contained: nothing loaded from elsewhere.
        QVERIFY(!html.contains("src=") && !html.contains("<link"));
    }

    void ConsoleOptionsAreNamed_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("FVN") << "FVN";
        QTest::newRow("MWN") << "MWN";
    }
    // The console program's own --help lists the options the page names.
    void ConsoleOptionsAreNamed() {
        QFETCH(QString, program);
        QFile file(QString::fromStdString(qm::gui::HelpFilePath(program.toStdString())));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        QProcess console;
        // The console program has the lower-case name in the same directory: "FVN" starts "fvn".
        console.start(QCoreApplication::applicationDirPath() + "/" + program.toLower(), {"--help"});
        // Also false when the process could not be started, so a missing console program fails
        // here.
        QVERIFY(console.waitForFinished(10000));
        const QString help = QString::fromUtf8(console.readAllStandardOutput().left(64 * 1024));
        QVERIFY(help.contains("Usage:"));
        // Matches switches printed with a literal "[no-]"; captured(0) keeps the brackets, so the
        // page must spell them the same way.
        static const QRegularExpression option("--\\[no-\\]([a-z-]+)");
        int named = 0;
        for (auto it = option.globalMatch(help); it.hasNext(); ++named) {
            const QString name = it.next().captured(0);
            QVERIFY2(html.contains(name), qPrintable(name));
        }
        // Without this, a change in the help's format that left no match would pass unnoticed.
        QVERIFY(named > 0);
        for (const char* status : {"130", "Exit status"}) QVERIFY(html.contains(status) && help.contains(status));
    }

    void MissingPageGivesTheErrorBox() {
        QString caption, text;
        // Queued before OpenHelp, which blocks in the modal box: the timer fires in the box's own
        // event loop, reads the texts and clicks OK so that the call can return.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            caption = box->windowTitle();
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        qm::gui::OpenHelp("NoSuchProgram");
        QCOMPARE(caption, QString("Error"));
        QCOMPARE(text, "Cannot open file " + QCoreApplication::applicationDirPath() + "/NoSuchProgram.html");
    }
};

// The Q_OBJECT class is defined in this source file, so its moc output is included after it.
QTEST_MAIN(HelpTest)
#include "help_test.moc"
