// The frame's message pane, fed by the engine: the log lines of the control files the window
// ran or submitted, followed as they arrive in KVSOLV32.log beside each (the batch processor
// writes there too, from another process on POSIX systems), and the milestones of an
// interactive run. The log is the record: the files followed are remembered (the last few, in
// the user's state folder), and the next start shows their last lines again.
#pragma once

#include "platform/win32/Win32.h"

#include <string>
#include <vector>

// The engine's notifier window, which the pane wakes with kPaneWake when its follower found
// new lines (the notifier then calls PaneShowPending) and, on Windows, times with kPaneTimer.
// Set once the notifier exists, before the pane follows anything.
void PaneUseNotifier(HWND hNotifier);
constexpr UINT kPaneWake = WM_USER + 2;

// The window's pane follows the log lines of the control file from now on.
void PaneFollow(HWND hWindow, const std::string& controlFile);
// At the window's first paint: its pane shows the last lines of the files followed before, and
// follows them on.
void PaneRestore(HWND hWindow);
// A line of the pane alone, now, after what the logs hold so far: on the interface thread.
void PaneNote(HWND hWindow, const std::string& text);
// Reads the logs now and shows what is new: on the interface thread.
void PaneCatchUp();
// Shows the lines the follower found: on the interface thread, at the notifier's word.
void PaneShowPending();
// The notifier's timer of the follower, on Windows: its WM_TIMER calls PaneCatchUp.
constexpr UINT_PTR kPaneTimer = 0x4B50;
// Ends the follower; at unload.
void ShutDownPane();

// For the tests: what a log line becomes in the pane, the date left out when it is today's
// (today: "YYYY-MM-DD"), and the file it names as results, if any.
struct TPaneLine {
    std::string text;
    std::string link;
};
TPaneLine PaneLineOf(const std::string& logLine, const std::string& today);
// True when the log line names one of the names (a control file or its results) as a word of
// its own.
bool LogLineNames(const std::string& logLine, const std::vector<std::string>& names);
