#include "sfxstub/exit_signals.h"

#include <unistd.h>

#include <csignal>

#include "platform/temp_file.h"

namespace qm::sfx {
namespace {

void OnEndSignal(int) {
    platform::RemoveRegisteredTempFiles();
    _exit(kExitSignalled);
}

}  // namespace

void EndOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &sa, nullptr);
}

}  // namespace qm::sfx
