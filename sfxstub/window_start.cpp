/*
 * Creates the QApplication with a message handler of its own in place. Qt reports a platform that
 * cannot start as a fatal message and aborts once the handler returns, so the fallback has to be
 * called from inside the handler. A handler receives no context pointer, hence the globals, and
 * two starts must not overlap.
 */
#include "sfxstub/window_start.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qm::sfx {
namespace {

void (*g_fallback)(int, char**) = nullptr;
int g_argc = 0;
std::vector<char*> g_argv;
std::vector<std::pair<QtMsgType, std::string>> g_held;  // messages while Qt starts

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && g_fallback != nullptr) g_fallback(g_argc, g_argv.data());
    g_held.emplace_back(type, qFormatLogMessage(type, context, text).toLocal8Bit().toStdString());
}

}  // namespace

std::unique_ptr<QApplication> StartApplication(int& argc, char** argv, void (*fallback)(int, char**)) {
    g_fallback = fallback;
    g_argc = argc;
    // The extra element is the null pointer that ends argv.
    g_argv.assign(argv, argv + argc + 1);  // Qt takes its own options out of argv
    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    g_fallback = nullptr;
    for (const auto& [type, text] : g_held) {
        if (previous != nullptr)
            previous(type, QMessageLogContext(), QString::fromStdString(text));
        else
            std::fprintf(stderr, "%s\n", text.c_str());
    }
    g_held.clear();
    return app;
}

}  // namespace qm::sfx
