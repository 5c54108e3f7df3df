#include "platform/backends/DisplayChoice.h"

#if defined(_WIN32)
#include "platform/backends/win32/Win32Display.h"

std::unique_ptr<TDisplay> CreateProcessDisplay(int&, char**) {
    return std::make_unique<Win32Display>();
}

#else
#include "platform/backends/console/ConsoleDisplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(KV_HAVE_QT)
#include "platform/backends/qt/QtDisplay.h"
#endif

namespace {
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}
} // namespace

std::unique_ptr<TDisplay> CreateProcessDisplay(int& argc, char** argv) {
    const char* choice = std::getenv("KVSOLVE_DISPLAY");
    bool desktop = Set("DISPLAY") || Set("WAYLAND_DISPLAY");
    if (choice != nullptr && std::strcmp(choice, "qt") == 0)
        desktop = true;
    else if (choice != nullptr && std::strcmp(choice, "console") == 0)
        desktop = false;
    else if (choice != nullptr && *choice != '\0')
        std::fprintf(stderr, "KVSOLVE_DISPLAY is '%s'; it takes qt or console.\n", choice);
#if defined(KV_HAVE_QT)
    if (desktop)
        return std::make_unique<QtDisplay>(argc, argv);
#else
    (void)argc;
    (void)argv;
    if (desktop && choice != nullptr && std::strcmp(choice, "qt") == 0)
        std::fprintf(stderr, "This kvsolve was built without the desktop display; it runs on "
                             "the terminal.\n");
#endif
    return std::make_unique<ConsoleDisplay>();
}
#endif
