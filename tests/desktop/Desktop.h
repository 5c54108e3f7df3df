// A desktop of a test's own: a virtual X screen with a window manager, and the real kvsolve on
// it, driven as a person drives it (keys, the window manager's close) and watched from outside
// (window titles, the exit status). Every wait is bounded.
#pragma once

#include "tests/support/ScratchFolder.h"

#include <map>
#include <string>
#include <vector>

class TDesktop {
public:
    // Starts the X server on a free display and the window manager on it. The folder's home,
    // runtime, state, configuration and temporary folders are the test's own.
    TDesktop();
    ~TDesktop();
    TDesktop(const TDesktop&) = delete;
    TDesktop& operator=(const TDesktop&) = delete;

    // True once the screen and its window manager answer; Log() says why not.
    bool Ready() const { return m_bReady; }
    std::string Log() const;
    const TScratchFolder& Folder() const { return m_folder; }
    std::string PathOf(const std::string& name) const { return m_folder.PathOf(name); }

    // Starts build/bin/kvsolve in the folder with the arguments and extra environment; its
    // output goes to kvsolve.log there. A second start leaves the first running.
    int StartSolver(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {});
    // Waits for the program started last to end: its exit status (128 + the signal when a
    // signal ended it), or -1 after the time limit.
    int WaitSolver(int seconds = 60);
    int WaitSolver(int pid, int seconds);
    // Whether the process still runs.
    static bool Running(int pid);
    // Sends the signal to the program started last.
    void Signal(int nSignal);

    // A tool run with this desktop's display: its standard output, and its status in *pStatus.
    std::string Tool(const std::vector<std::string>& argv, int* pStatus = nullptr) const;
    // The id of a visible window whose title matches the regular expression; empty after the
    // time limit.
    std::string WaitWindow(const std::string& title, int seconds = 30) const;
    // True once no visible window has a title that matches.
    bool WaitGone(const std::string& title, int seconds = 30) const;
    // Gives the window the focus and types the keys (xdotool's names: "alt+s", "Return").
    void Keys(const std::string& window, const std::vector<std::string>& keys) const;
    // The window manager's close, as the title bar's close box asks for it.
    void CloseByManager(const std::string& window) const;
    // A picture of the whole screen, in the build's artifacts folder.
    void Screenshot(const std::string& name) const;

private:
    // Starts the X server: the number of its display, or empty when it named none.
    std::string StartServer(int nLog);

    TScratchFolder m_folder{"kvdesk"};
    std::map<std::string, std::string> m_env;
    int m_nServer = -1;
    int m_nManager = -1;
    int m_nSolver = -1;
    bool m_bReady = false;
};
