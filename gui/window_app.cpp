#include "gui/window_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frontend/settings.h"
#include "gui/help.h"
#include "gui/main_window.h"
#include "gui/pictures.h"
#include "gui/search_form.h"
#include "platform/temp_file.h"

namespace qm::gui {

namespace {

// The exit status of a program that a signal ended, as the consoles give it.
constexpr int kExitSignalled = 130;

// The write end of the pipe that brings a signal into the event loop.
int g_signalPipe = -1;
volatile sig_atomic_t g_signals = 0;

void OnEndSignal(int) {
    // The first SIGINT, SIGTERM or SIGHUP closes the window as its close
    // does (a run is stopped first, as by the Stop button); a second one
    // ends the program at once, removing the unfinished output.
    if (g_signals > 0) {
        platform::RemoveRegisteredTempFiles();
        _exit(kExitSignalled);
    }
    g_signals = 1;
    const int saved = errno;
    const char byte = 1;
    if (::write(g_signalPipe, &byte, 1) < 0) {
        // A full pipe already holds a byte that wakes the loop.
    }
    errno = saved;
}

// Brings SIGINT, SIGTERM and SIGHUP into the event loop through a pipe,
// for the life of the window program; the handlers the program had come
// back at the end.
class TSignalWatch {
public:
    TSignalWatch() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        readEnd_ = fds[0];
        g_signalPipe = fds[1];
        g_signals = 0;
        struct sigaction sa {};
        sa.sa_handler = OnEndSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &saved_[i]);
    }
    ~TSignalWatch() {
        if (readEnd_ < 0) return;
        // A program ending on a signal keeps the handler to its exit: a
        // second signal meanwhile ends it with the same status, not killed.
        if (!signalled_)
            for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
        notifier_.reset();
        ::close(readEnd_);
        if (!signalled_) {
            ::close(g_signalPipe);
            g_signalPipe = -1;
        }
    }
    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;

    // From now on a signal closes the window.
    void Watch(QWidget& window) {
        if (readEnd_ < 0) return;
        window_ = &window;
        notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Arrived(); });
    }
    // The window is done with: a signal now ends the program at once.
    void EndAtOnce() {
        g_signals = 1;
        notifier_.reset();
        window_ = nullptr;
    }
    bool Signalled() const { return signalled_; }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

    void Arrived() {
        char bytes[16];
        while (::read(readEnd_, bytes, sizeof bytes) > 0) {
        }
        if (signalled_ || window_ == nullptr) return;
        signalled_ = true;
        // A run the window is closed in stops at the engine's next poll, and
        // the window closes once it has; a question or result shown
        // meanwhile is answered with its cancel, until the window is gone.
        QWidget* window = window_;
        auto closeAll = [window] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                else
                    modal->close();
            }
            if (auto* form = qobject_cast<TMainForm*>(window))
                form->StopAndClose();
            else
                window->close();
        };
        closeAll();
        auto* again = new QTimer(window);
        QObject::connect(again, &QTimer::timeout, closeAll);
        again->start(100);
    }

    QWidget* window_ = nullptr;
    int readEnd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction saved_[std::size(kSignals)]{};
    bool signalled_ = false;
};

}  // namespace

int RunWindowProgram(const ProgramProfile& program, int argc, char** argv) {
    std::unique_ptr<QApplication> ownApp;
    InstallDesktopOpener();
    if (QApplication::instance() == nullptr) ownApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationDisplayName(QString());
    QApplication::setWindowIcon(ProgramIcon(program.name));

    // The options are kept under the name the program was started by.
    const std::string executable = argc > 0 ? argv[0] : program.name;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    int status = 0;
    {
        TSignalWatch signalWatch;
        // The search window is made once and reused by every search; it
        // outlives the main window.
        TSearchForm search(program);
        auto window = std::make_unique<TMainForm>(program, search, OptionsKeyName(executable));
        signalWatch.Watch(*window);
        window->show();
        QTimer::singleShot(0, window.get(), [&window, arguments] {
            if (window->RunCommandLine(arguments)) window->close();
        });
        status = QApplication::exec();
        if (signalWatch.Signalled()) status = kExitSignalled;
        // The window saves the options as it goes.
        signalWatch.EndAtOnce();
    }
    return status;
}

}  // namespace qm::gui
