// The one seam through which anything reaches a screen. Its own library (libkvdisplay) holds
// the process's display, below every layer that shows something; the program sets it once at
// start (a test sets its own). Screen events come back as window
// messages: a menu pick posts WM_COMMAND with the item's id, the close box posts WM_CLOSE.
#pragma once

#include "interfaces/WindowsBase.h"

#include <functional>
#include <string>
#include <vector>

// The holder lives in its own shared library, one per process.
#if defined(_WIN32) && defined(KVDISPLAY_BUILDING)
#define KVDISPLAY_API extern "C" __declspec(dllexport)
#elif defined(_WIN32)
#define KVDISPLAY_API extern "C" __declspec(dllimport)
#else
#define KVDISPLAY_API extern "C" __attribute__((visibility("default")))
#endif

// A menu item as the resource gives it: the text keeps its '&' mnemonic marker.
struct TDisplayMenuItem {
    UINT nId;           // command id; 0 for a separator
    std::string text;   // empty for a separator
    std::string prompt; // the status-bar prompt of the string table, possibly empty
    bool bSeparator;
    bool bEnabled;
    // The item's keys as the accelerator table gives them ("Ctrl+O", "F5"), possibly none. A
    // display shows them beside the item, never in its text.
    std::vector<std::string> keys;
};

struct TDisplayMenuPopup {
    std::string text;
    std::vector<TDisplayMenuItem> items;
};

struct TDisplayPane {
    UINT nId;
    int nWidth;    // pixels; ignored when the pane stretches
    bool bStretch; // takes the width the other panes leave
};

// An open-file dialog. The filter is a list of (description, patterns) pairs; patterns are
// separated by ';' and match in any letter case.
struct TDisplayFileRequest {
    std::string title;
    std::vector<std::pair<std::string, std::string>> filter;
    int nFilterIndex;             // 1-based entry selected at first
    std::string defaultExtension; // without the dot, applied to a name that has none
    std::string initialName;
    DWORD dwFlags; // OFN_ flags; OFN_FILEMUSTEXIST refuses a missing file
    // The folder the dialog opens in (a relative name is taken there); empty: the current one.
    std::string initialFolder = std::string();
};

// One field of a settings form.
struct TDisplayFormField {
    enum Kind { Text, Choice, Check };
    Kind kind;
    std::string label;
    std::string value;                // Text: the current text
    std::vector<std::string> choices; // Choice: the names
    int nChoice;                      // Choice: the index chosen
    bool bChecked;                    // Check
    // Text: refuses a value with a short reason (returned), or accepts it (empty).
    std::function<std::string(const std::string&)> validate;
    // What the field is, with its unit where it has one; a display may show it as the field's
    // tooltip. Possibly empty.
    std::string help = std::string();
    // Text: the value is a number in the "C" locale (bInteger: a whole one), which a display
    // may check as it is typed.
    bool bNumber = false;
    bool bInteger = false;
};

struct TDisplayForm {
    std::string title; // a display may add the name of the frame's file being edited
    std::vector<TDisplayFormField> fields;
    // Shown above the fields when not empty.
    std::string note;
    // On OK, once every field has passed its own check: refuses the answers together with a
    // reason (returned, a sentence), or accepts them (empty). The form holds the answers.
    std::function<std::string(const TDisplayForm&)> validate;
};

// One curve of a results window: y against x.
struct TDisplaySeries {
    std::string name;
    std::vector<double> x;
    std::vector<double> y;
    bool bOwnAxis = false; // a quantity of another size: plotted against an axis of its own
    std::string unit;      // of y, shown with its name where the model gives one
};

// The spring of a statics run: its table, its fitted curve sampled, and the equilibria found on
// it, each a displacement with its spring force.
struct TDisplaySpring {
    std::vector<double> tableX, tableY;
    std::vector<double> curveX, curveY;
    std::vector<double> equilibriumX, equilibriumY;
    std::string xUnit, yUnit; // where the model gives them
};

// What a finished run shows: a summary, where the results went, and the curves to plot.
struct TDisplayResults {
    std::string title;
    std::string summary; // lines of text
    std::string resultsPath;
    std::string xLabel; // the abscissa of every series
    std::vector<TDisplaySeries> series;
    std::string xUnit;     // of the abscissa, where the model gives one
    TDisplaySpring spring; // a statics run's equilibrium on its spring; empty otherwise
};

// Cancel in a run's progress window cancels at once early in a run; a run that has gone on
// longer is asked about first, with No as the default, so that one key loses no long run.
constexpr int kDisplayCancelAsksAfterMs = 3000;
constexpr char kDisplayCancelCaption[] = "Cancel the Run";
inline std::string DisplayCancelQuestion(int nSeconds) {
    return "Cancel this run? It has been running for " + std::to_string(nSeconds) +
           " s; a cancelled run writes no new results.";
}

class TDisplay {
public:
    virtual ~TDisplay() = default;

    // The frame window: its menu and status panes are given before it is shown.
    virtual void SetFrameMenu(HWND frame, const std::vector<TDisplayMenuPopup>& menu) = 0;
    virtual void SetStatusPanes(HWND frame, const std::vector<TDisplayPane>& panes) = 0;
    virtual void ShowFrame(HWND frame, const std::string& title, int nCmdShow) = 0;
    virtual void DestroyFrame(HWND frame) = 0;
    virtual void SetPaneText(HWND frame, int nIndex, const std::string& text) = 0;
    // The control file the frame works on (empty: none), as the program names it; a display
    // may show it in the frame's title and remember it among the recent files.
    virtual void SetFrameFile(HWND frame, const std::string& path) {
        (void)frame;
        (void)path;
    }
    // Appends a line to the frame's message pane, the read-only log of its session, where a
    // display has one: the line is shown as given (its time first), and a file it names (link,
    // possibly empty) opens on a click where the display can open files. Called on the
    // interface thread.
    virtual void AppendMessageLine(HWND frame, const std::string& line,
                                   const std::string& link = std::string()) {
        (void)frame;
        (void)line;
        (void)link;
    }
    // The window (a frame or one of its children) is to be repainted.
    virtual void Invalidate(HWND window, bool bErase) = 0;

    // A message box; returns the button pressed (IDOK, IDYES, IDNO). The seam's names are ones
    // no macro of <windows.h> rewrites (MessageBox would become MessageBoxA there, and an
    // unqualified call of the API inside a display would find the member).
    virtual int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption,
                               UINT uType) = 0;
    // Returns true with the chosen path, or false when cancelled.
    virtual bool OpenFile(HWND owner, const TDisplayFileRequest& request, std::string& path) = 0;
    // The engine's splash and About box.
    virtual void Splash(HWND owner, const std::string& title, const std::string& text) = 0;
    virtual void About(HWND owner, const std::string& title, const std::string& text) = 0;
    // A settings form; the fields hold the answers on return. True for OK, false for Cancel.
    virtual bool EditForm(HWND owner, TDisplayForm& form) = 0;
    // Picks one of the choices; returns its index, or -1 when cancelled.
    virtual int Choose(HWND owner, const std::string& title, const std::string& text,
                       const std::vector<std::string>& choices) = 0;
    // Dialog background and text colours, as the program set them.
    virtual void SetDialogColors(COLORREF background, COLORREF text) = 0;

    // A run's progress, shown while it runs on the interface thread, with a way to cancel it.
    // A display without one shows nothing and never cancels.
    virtual void BeginProgress(HWND owner, const std::string& title) {
        (void)owner;
        (void)title;
    }
    // The progress text and how far the run is (0 to 1). False once the user asked to cancel.
    virtual bool UpdateProgress(const std::string& text, double fraction) {
        (void)text;
        (void)fraction;
        return true;
    }
    virtual void EndProgress() {}
    // A line shown with the progress until the run ends: what happens then.
    virtual void NoteProgress(const std::string& note) { (void)note; }
    // The results of a finished run, shown without waiting for the user.
    virtual void ShowResults(HWND owner, const TDisplayResults& results) {
        (void)owner;
        (void)results;
    }

    // Blocks until a screen event has been handled or Wake is called.
    virtual void WaitForEvents() = 0;
    // Handles the screen events that are pending, without waiting.
    virtual void ProcessPendingEvents() = 0;
    // Ends a WaitForEvents; callable from any thread, and never lost when it comes first.
    virtual void Wake() = 0;
    virtual void Beep(UINT uType) = 0;
};

// The process's display. Until the program sets its own, a quiet one shows nothing and answers
// every box with the button that does nothing (OK, No or Cancel) and every dialog with a
// cancel, and beeps with the terminal bell. The display is not owned by the holder; null
// restores the quiet one.
KVDISPLAY_API TDisplay* KvGetDisplay(void);
KVDISPLAY_API void KvSetDisplay(TDisplay* pDisplay);
