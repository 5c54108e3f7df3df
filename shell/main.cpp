// kvsolve: the desktop shell of the Kinovo Interactive Solver.
#include "platform/backends/DisplayChoice.h"
#include "platform/mfc/AfxWin.h"

#include <csignal>

int main(int argc, char** argv) {
#if !defined(_WIN32)
    // A closed terminal or pipe must not end the program before it has closed its files.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::unique_ptr<TDisplay> display = CreateProcessDisplay(argc, argv);
    KvSetDisplay(display.get());
    const int code = AfxWinMain(argc, argv, SW_SHOWDEFAULT);
    KvSetDisplay(nullptr);
    return code;
}
