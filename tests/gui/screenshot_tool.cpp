// gui_screenshots DIR [--dark] [--only-repair]: renders the windows of FVN
// and MWN, and the suite launcher's pages, to PNG files in DIR, in the states a user meets them: every page
// idle, the Repair page after a repair, the result and report windows, the
// Batch Repair page after a run over three files (one fails) with its end
// box, a stopped run with its box, the save-log dialog, the
// search window, an error box. Modal windows are grabbed from a timer while
// they are shown. Run it with the offscreen platform (scripts/screenshots.sh).
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "frontend/batch_job.h"
#include "gui/batch_page.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/result_window.h"
#include "gui/save_log_dialog.h"
#include "gui/search_form.h"
#ifndef QM_NO_LAUNCHER
#include "launcher/launcher_window.h"
#endif
#ifndef QM_NO_SFXWINDOW
#include "sfxstub/sfx_window.h"
#endif
#include "programs/FVN/fvn_profile.h"
#include "programs/MWN/mwn_profile.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace {

QString g_dir;
int g_written = 0;

void Save(QWidget* widget, const QString& name) {
    const QString path = g_dir + "/" + name + ".png";
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return;
    }
    ++g_written;
    std::printf("%s\n", qPrintable(path));
}

void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// While it lives, every modal window that opens is handed to `onModal`
// (grab it, open another one from it), then closed: a message box by its
// default button, a dialog by rejecting it.
class ModalGrabber : public QObject {
public:
    explicit ModalGrabber(std::function<void(QWidget*)> onModal) : onModal_(std::move(onModal)) {
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start(20);
    }

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || seen_.contains(modal)) return;
        seen_ << modal;
        Settle();
        onModal_(modal);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (QAbstractButton* button = box->defaultButton() ? box->defaultButton() : box->button(QMessageBox::Ok)) {
                button->click();
                return;
            }
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }

    std::function<void(QWidget*)> onModal_;
    QList<QPointer<QWidget>> seen_;
    QTimer timer_;
};

// A GNU TAR of three text files with its first header's checksum broken.
std::string DamagedTar(const qm::test::TempDir& dir) {
    const std::string folder = dir / "tarin";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 3; ++i)
        qm::test::WriteText(folder + "/report" + std::to_string(i) + ".txt",
                            qm::test::TextLines(300, static_cast<uint32_t>(i + 3)));
    const std::string tar = dir / "backup.tar";
    qm::test::RunCommand({"tar", "--format=gnu", "-cf", tar, "-C", folder, "."}, "", 60);
    std::fstream file(tar, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(148);
    file.write("99999999", 8);
    return tar;
}

#ifndef QM_NO_LAUNCHER
// The suite launcher's two pages.
void ShootLauncher(const QString& prefix) {
    qm::launcher::TLauncherForm form(qm::platform::ExecutablePath(), qm::platform::CompiledVersionRecord());
    form.show();
    Settle();
    auto* pages = form.findChild<QTabWidget*>("pcMain");
    const char* pageNames[] = {"repair", "about"};
    for (int i = 0; i < 2; ++i) {
        pages->setCurrentIndex(i);
        Settle();
        Save(&form, prefix + "-" + pageNames[i]);
    }
}
#endif

void ShootProgram(const qm::ProgramProfile& program, const qm::test::TempDir& dir, const QString& prefix,
                  bool onlyRepair) {
    qm::gui::TSearchForm search(program);
    qm::gui::TMainForm form(program, search, std::string(program.name) + "-screenshots");
    form.show();
    Settle();
    auto* pages = form.findChild<QTabWidget*>("pcMain");
    const char* pageNames[] = {"repair", "batch", "options", "advanced", "about"};
    for (int i = 0; i < (onlyRepair ? 1 : 5); ++i) {
        pages->setCurrentIndex(i);
        Settle();
        Save(&form, prefix + "-" + pageNames[i]);
    }
    pages->setCurrentIndex(0);

    // A repair of a damaged archive, with the result and report windows.
    const bool zip = std::string(program.name) == "FVN";
    std::string source;
    if (zip) {
        source = dir / "damaged.zip";
        std::filesystem::copy_file(qm::test::SourceDir() + "/samples/damaged.zip", source,
                                   std::filesystem::copy_options::overwrite_existing);
    } else {
        source = DamagedTar(dir);
    }
    if (auto* open = form.findChild<QWidget*>("chkOpenFixed")) static_cast<QAbstractButton*>(open)->setChecked(false);
    form.findChild<QLineEdit*>("txtSrcFile")->setText(QString::fromStdString(source));
    {
        int depth = 0;
        ModalGrabber grabber([&](QWidget* modal) {
            if (onlyRepair) return;
            if (depth++ == 0) {
                Save(modal, prefix + "-result");
                // The grabber's own timer does not fire again while this
                // handler runs, so a timer of its own grabs and closes the
                // report window.
                QTimer::singleShot(100, [&] {
                    if (auto* report = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                        Settle();
                        Save(report, prefix + "-report");
                        report->reject();
                    }
                });
                qm::gui::ShowReportWindow(modal, program, form.FrontEnd().Report(), source);
            }
        });
        form.findChild<QPushButton*>("btnRepair")->click();
    }
    Settle();
    Save(&form, prefix + "-repair-done");
    // The same, the window made larger by the user (within the screen).
    const QSize normal = form.size();
    form.resize((normal + QSize(260, 180)).boundedTo(form.screen()->availableGeometry().size() - QSize(8, 40)));
    Settle();
    Save(&form, prefix + "-repair-resized");
    form.resize(normal);
    Settle();
    if (onlyRepair) return;

    // The Repair page during a long run, once the line under the gauge
    // tells the rate and the time left; then Stop.
    {
        const std::string big = dir / (zip ? "large.zip" : "large.tar");
        std::filesystem::copy_file(source, big, std::filesystem::copy_options::overwrite_existing);
        // Sparse zeros after the archive: a long search that costs no disk.
        std::filesystem::resize_file(big, std::filesystem::file_size(big) + (uintmax_t{zip ? 16u : 2u} << 30));
        std::filesystem::remove(qm::FixedFileName(big, program));
        form.findChild<QLineEdit*>("txtSrcFile")->setText(QString::fromStdString(big));
        form.findChild<QLineEdit*>("txtDstFile")->setText(QString::fromStdString(qm::FixedFileName(big, program)));
        auto* repair = form.findChild<QPushButton*>("btnRepair");
        auto* line = form.findChild<QLabel*>("labProgress");
        bool shot = false;
        QTimer watcher;  // fires at the run's rounds of events
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (shot || line == nullptr || !line->text().contains(" left")) return;
            shot = true;
            Save(&form, prefix + "-running");
            repair->click();
        });
        watcher.start(50);
        ModalGrabber grabber([](QWidget*) {});
        repair->click();
        watcher.stop();
        if (!shot) std::fprintf(stderr, "%s: the run ended before it told the time left\n", qPrintable(prefix));
        std::filesystem::remove(big);
        std::filesystem::remove(qm::FixedFileName(big, program));
    }

    // The result window of a run whose output holds a damaged member: the
    // line naming it follows the result text.
    if (zip) {
        const std::string damaged = dir / "member-damaged.zip";
        auto bytes = qm::test::ReadBytes(source);
        if (qm::test::DamageZipMemberData(bytes, "data/report.csv")) {
            qm::test::WriteBytes(damaged, bytes);
            std::filesystem::remove(qm::FixedFileName(damaged, program));
            form.findChild<QLineEdit*>("txtSrcFile")->setText(QString::fromStdString(damaged));
            form.findChild<QLineEdit*>("txtDstFile")
                ->setText(QString::fromStdString(qm::FixedFileName(damaged, program)));
            ModalGrabber grabber([&](QWidget* modal) { Save(modal, prefix + "-result-damaged"); });
            form.findChild<QPushButton*>("btnRepair")->click();
            Settle();
        }
    }

    // The save-log dialog over the log of that run.
    {
        ModalGrabber grabber([&](QWidget* modal) { Save(modal, prefix + "-savelog"); });
        qm::SaveLogChoice choice;
        choice.path = dir / "repair.log";
        qm::gui::SaveLog(&form, program, form.LogLines(), form.CurrentSetting(), choice);
    }

    // The Repair page after a failed run (an empty source): the reason
    // stands just before the result text.
    {
        const std::string empty = dir / (zip ? "empty.zip" : "empty.tar");
        qm::test::WriteText(empty, "");
        std::filesystem::remove(qm::FixedFileName(empty, program));
        form.findChild<QLineEdit*>("txtSrcFile")->setText(QString::fromStdString(empty));
        form.findChild<QLineEdit*>("txtDstFile")->setText(QString::fromStdString(qm::FixedFileName(empty, program)));
        ModalGrabber grabber([&](QWidget* modal) { Save(modal, prefix + "-failed-box"); });
        form.findChild<QPushButton*>("btnRepair")->click();
    }
    Settle();
    Save(&form, prefix + "-repair-failed");

    // A run stopped with the Stop button: the box says what the stop left.
    {
        const std::string big = dir / (zip ? "big.zip" : "big.tar");
        std::filesystem::copy_file(source, big, std::filesystem::copy_options::overwrite_existing);
        // Sparse zeros after the archive keep the engine searching.
        std::filesystem::resize_file(big, std::filesystem::file_size(big) + (uintmax_t{16} << 30));
        std::filesystem::remove(qm::FixedFileName(big, program));
        form.findChild<QLineEdit*>("txtSrcFile")->setText(QString::fromStdString(big));
        form.findChild<QLineEdit*>("txtDstFile")->setText(QString::fromStdString(qm::FixedFileName(big, program)));
        auto* repair = form.findChild<QPushButton*>("btnRepair");
        QTimer stopper;
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            if (repair->text() != "&Stop Repair") return;
            stopper.stop();
            QTimer::singleShot(300, repair, &QPushButton::click);
        });
        stopper.start(5);
        ModalGrabber grabber([&](QWidget* modal) { Save(modal, prefix + "-stopped-box"); });
        repair->click();
        std::filesystem::remove(big);
    }
    Settle();
    Save(&form, prefix + "-repair-stopped");

    // The Batch Repair page after a run over three files, one missing.
    auto* batch = form.findChild<qm::gui::TBatchPage*>("tsBatch");
    pages->setCurrentIndex(1);
    auto& list = batch->List();
    list.Clear();
    for (const char* name : {"first", "second"}) {
        const std::string copy = dir / (std::string(name) + (zip ? ".zip" : ".tar"));
        std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(qm::FixedFileName(copy, program));
        list.Add(copy);
    }
    list.Add(dir / (zip ? "missing.zip" : "missing.tar"));
    batch->ListChanged();
    {
        // The end box counts the failed file; the missing file's row says why.
        ModalGrabber grabber([&](QWidget* modal) { Save(modal, prefix + "-batch-end"); });
        form.findChild<QPushButton*>("btnRepairFiles")->click();
    }
    Settle();
    Save(&form, prefix + "-batch-done");
    form.resize((normal + QSize(260, 180)).boundedTo(form.screen()->availableGeometry().size() - QSize(8, 40)));
    Settle();
    Save(&form, prefix + "-batch-resized");
    form.resize(normal);
    Settle();

    // The search window in single selection, and an error box.
    {
        ModalGrabber grabber([&](QWidget* modal) {
            // A search in the run's folder, so that the list has results.
            if (auto* look = modal->findChild<QComboBox*>("cmbDirectory"))
                look->setEditText(QString::fromStdString(dir.Path()));
            // The search ends with its count in a message box; the grabber's
            // timer does not fire while this handler runs, so a timer of its
            // own answers the box.
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, [] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
            });
            closer.start(20);
            if (auto* now = modal->findChild<QPushButton*>("Button1")) now->click();
            closer.stop();
            Settle();
            Save(modal, prefix + "-search");
        });
        search.Run(false);
    }
    {
        ModalGrabber grabber([&](QWidget* modal) { Save(modal, prefix + "-error"); });
        qm::gui::ShowMessage(&form, "Cannot open file " + (dir / "missing.zip"), "Error");
    }
}

#ifndef QM_NO_SFXWINDOW
// The self-extractor's password prompt, first and after a wrong password.
void ShootPasswordBox(const QString& prefix) {
    for (bool wrong : {false, true}) {
        qm::sfx::TPwdForm form({"docs/quarterly/report-2026.csv", wrong}, true, nullptr);
        form.show();
        Settle();
        Save(&form, prefix + (wrong ? "-password-wrong" : "-password"));
    }
}
#endif

void DarkPalette() {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(50, 50, 54));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(55, 55, 60));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(60, 110, 190));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(55, 55, 60));
    dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 130, 130));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(130, 130, 130));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 130));
    QApplication::setPalette(dark);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QStringList args = QApplication::arguments().mid(1);
    const bool dark = args.removeAll("--dark") > 0;
    const bool onlyRepair = args.removeAll("--only-repair") > 0;
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: gui_screenshots DIR [--dark] [--only-repair]\n");
        return 2;
    }
    g_dir = args[0];
    std::filesystem::create_directories(g_dir.toStdString());
    if (dark) DarkPalette();
    // The options of these windows live in a scratch folder, as do the files.
    qm::test::TempDir dir;
    qm::test::ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
    QString suffix = dark ? "-dark" : "";
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) suffix += "-scale" + qEnvironmentVariable("QT_SCALE_FACTOR");
    ShootProgram(qm::fvn::Profile(), dir, "FVN" + suffix, onlyRepair);
    ShootProgram(qm::mwn::Profile(), dir, "MWN" + suffix, onlyRepair);
#ifndef QM_NO_LAUNCHER
    ShootLauncher("launcher" + suffix);
#endif
#ifndef QM_NO_SFXWINDOW
    ShootPasswordBox("sfxstub" + suffix);
#endif
    return g_written > 0 ? 0 : 1;
}
