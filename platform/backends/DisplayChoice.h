// The display of a program run. On Windows, the real API's. Elsewhere a desktop window when a
// desktop is reachable (DISPLAY or WAYLAND_DISPLAY) and the desktop display was built, the terminal
// otherwise. KVSOLVE_DISPLAY=qt or KVSOLVE_DISPLAY=console overrides the choice.
#pragma once

#include "platform/display/TDisplay.h"

#include <memory>

// argc and argv are the program's; a desktop toolkit may take its own options from them.
std::unique_ptr<TDisplay> CreateProcessDisplay(int& argc, char** argv);
