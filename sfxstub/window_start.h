// Starting Qt inside a window plugin without the risk of ending the
// program: where Qt cannot start its platform (a display variable naming a
// display that is gone, say), Qt would abort; the stub's fallback runs the
// terminal front end instead.
#pragma once

#include <QApplication>
#include <memory>

namespace qm::sfx {

// Makes the application. Should Qt fail to start, calls fallback with the
// arguments as they came (it does not return). Qt's messages while it
// starts are held back and shown once it has started.
std::unique_ptr<QApplication> StartApplication(int& argc, char** argv, void (*fallback)(int argc, char** argv));

}  // namespace qm::sfx
