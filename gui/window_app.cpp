#include "gui/window_app.h"

#include <QApplication>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "frontend/settings.h"
#include "gui/main_window.h"
#include "gui/pictures.h"
#include "gui/search_form.h"

namespace qm::gui {

int RunWindowProgram(const ProgramProfile& program, int argc, char** argv) {
    std::unique_ptr<QApplication> ownApp;
    if (QApplication::instance() == nullptr) ownApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationDisplayName(QString());
    QApplication::setWindowIcon(ProgramIcon(program.name));

    // The options are kept under the name the program was started by.
    const std::string executable = argc > 0 ? argv[0] : program.name;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    int status = 0;
    {
        // The search window is made once and reused by every search; it
        // outlives the main window.
        TSearchForm search(program);
        auto window = std::make_unique<TMainForm>(program, search, OptionsKeyName(executable));
        window->show();
        QTimer::singleShot(0, window.get(), [&window, arguments] {
            if (window->RunCommandLine(arguments)) window->close();
        });
        status = QApplication::exec();
    }
    return status;
}

}  // namespace qm::gui
