#include "platform/backends/win32/Win32Display.h"

#include "platform/backends/win32/Win32Plot.h"
#include "platform/win32/Win32.h"

#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace {

constexpr int kFirstControl = 1000;
// The commands of the recent files' menu: one per file, and the one that clears the list. They
// lie below the program's own commands and the framework's.
constexpr UINT kFirstRecentCommand = 0x7F00;
constexpr UINT kClearRecentCommand = kFirstRecentCommand + 0x10;
constexpr char kRecentSection[] = "Recent File List";
constexpr UINT_PTR kSplashTimer = 1;
constexpr UINT kSplashMilliseconds = 2500;

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(),
                                      static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return wide;
}

// An in-memory template of a dialog without controls: its controls are made when it opens.
std::vector<WORD> DialogTemplate(const std::string& title, DWORD dwStyle) {
    std::vector<WORD> t;
    auto dword = [&t](DWORD v) {
        t.push_back(LOWORD(v));
        t.push_back(HIWORD(v));
    };
    dword(dwStyle | DS_SETFONT | WS_POPUP | WS_CAPTION);
    dword(0);
    t.insert(t.end(), {0, 0, 0, 100, 50, 0, 0}); // no controls, x, y, cx, cy, no menu, class
    for (wchar_t c : Wide(title))
        t.push_back(static_cast<WORD>(c));
    t.push_back(0);
    t.push_back(9);
    for (wchar_t c : std::wstring(L"MS Shell Dlg"))
        t.push_back(static_cast<WORD>(c));
    t.push_back(0);
    return t;
}

// A dialog of the display: made from an empty template, its controls added as it opens, its
// colours those the program set.
class TDialog {
public:
    TDialog(COLORREF background, COLORREF text, bool bColours)
        : m_background(background), m_text(text), m_bColours(bColours) {}
    virtual ~TDialog() {
        if (m_hBrush != nullptr)
            DeleteObject(m_hBrush);
    }

    INT_PTR RunModal(HWND owner, const std::string& title) {
        std::vector<WORD> t = DialogTemplate(title, DS_MODALFRAME | WS_SYSMENU);
        return DialogBoxIndirectParamA(GetModuleHandleA(nullptr),
                                       reinterpret_cast<LPCDLGTEMPLATEA>(t.data()), FrameOf(owner),
                                       Proc, reinterpret_cast<LPARAM>(this));
    }
    HWND Open(HWND owner, const std::string& title) {
        std::vector<WORD> t = DialogTemplate(title, WS_VISIBLE | WS_BORDER);
        return CreateDialogIndirectParamA(GetModuleHandleA(nullptr),
                                          reinterpret_cast<LPCDLGTEMPLATEA>(t.data()),
                                          FrameOf(owner), Proc, reinterpret_cast<LPARAM>(this));
    }

protected:
    virtual void OnInit() = 0;
    virtual bool OnCommand(int nId) = 0;
    virtual bool OnTimer() { return false; }
    // A modeless dialog's object goes with its window.
    virtual void OnDestroyed() {}

    HWND Add(const char* pszClass, const std::string& text, DWORD dwStyle, int x, int y, int cx,
             int cy, int nId) {
        HWND control =
            CreateWindowExA(std::string(pszClass) == "EDIT" ? WS_EX_CLIENTEDGE : 0, pszClass,
                            text.c_str(), WS_CHILD | WS_VISIBLE | dwStyle, x, y, cx, cy, m_hDialog,
                            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nId)),
                            GetModuleHandleA(nullptr), nullptr);
        SendMessageA(control, WM_SETFONT, SendMessageA(m_hDialog, WM_GETFONT, 0, 0), TRUE);
        return control;
    }
    // Gives the dialog this client size and centres it over its owner (or the screen).
    void Size(int cx, int cy) {
        RECT r{0, 0, cx, cy};
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(m_hDialog, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongA(m_hDialog, GWL_EXSTYLE)));
        RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (HWND owner = GetWindow(m_hDialog, GW_OWNER))
            GetWindowRect(owner, &around);
        const int w = r.right - r.left;
        const int h = r.bottom - r.top;
        SetWindowPos(m_hDialog, nullptr, (around.left + around.right - w) / 2,
                     (around.top + around.bottom - h) / 2, w, h, SWP_NOZORDER);
    }
    static HWND FrameOf(HWND owner) {
        while (owner != nullptr && (GetWindowLongA(owner, GWL_STYLE) & WS_CHILD))
            owner = GetParent(owner);
        return owner;
    }

    HWND m_hDialog = nullptr;

private:
    static INT_PTR CALLBACK Proc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<TDialog*>(GetWindowLongPtrA(hDlg, DWLP_USER));
        switch (message) {
        case WM_INITDIALOG:
            self = reinterpret_cast<TDialog*>(lParam);
            SetWindowLongPtrA(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
            self->m_hDialog = hDlg;
            self->OnInit();
            return TRUE;
        case WM_COMMAND:
            return self != nullptr && self->OnCommand(LOWORD(wParam)) ? TRUE : FALSE;
        case WM_TIMER:
            return self != nullptr && self->OnTimer() ? TRUE : FALSE;
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            if (self == nullptr || !self->m_bColours)
                return FALSE;
            SetTextColor(reinterpret_cast<HDC>(wParam), self->m_text);
            SetBkColor(reinterpret_cast<HDC>(wParam), self->m_background);
            if (self->m_hBrush == nullptr)
                self->m_hBrush = CreateSolidBrush(self->m_background);
            return reinterpret_cast<INT_PTR>(self->m_hBrush);
        case WM_NCDESTROY:
            if (self != nullptr)
                self->OnDestroyed();
            return FALSE;
        default:
            return FALSE;
        }
    }

    COLORREF m_background;
    COLORREF m_text;
    bool m_bColours;
    HBRUSH m_hBrush = nullptr;
};

// The engine's settings form: a row per field, OK and Cancel. OK refuses a badly typed value
// with its reason and keeps the form open on that field.
class TFormDialog : public TDialog {
public:
    TFormDialog(TDisplayForm& form, COLORREF background, COLORREF text, bool bColours)
        : TDialog(background, text, bColours), m_form(form) {}

protected:
    void OnInit() override {
        const int nRows = static_cast<int>(m_form.fields.size());
        const int yTop = m_form.note.empty() ? 12 : 60;
        // Alt and a label's letter goes to its field, as in any dialog.
        std::vector<std::string> labels;
        for (const TDisplayFormField& field : m_form.fields)
            labels.push_back(field.label);
        labels = Win32Display::WithMnemonics(labels);
        if (!m_form.note.empty())
            Add("STATIC", m_form.note, 0, 12, 12, 378, 40, -1);
        for (int i = 0; i < nRows; ++i) {
            const TDisplayFormField& field = m_form.fields[i];
            const int y = yTop + 28 * i;
            const int id = kFirstControl + i;
            switch (field.kind) {
            case TDisplayFormField::Text:
                Add("STATIC", labels[i], 0, 12, y + 3, 170, 20, -1);
                Add("EDIT", field.value, WS_TABSTOP | ES_AUTOHSCROLL, 190, y, 200, 22, id);
                break;
            case TDisplayFormField::Choice: {
                Add("STATIC", labels[i], 0, 12, y + 3, 170, 20, -1);
                HWND combo = Add("COMBOBOX", "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 190, y,
                                 200, 200, id);
                for (const std::string& choice : field.choices)
                    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.c_str()));
                SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(field.nChoice), 0);
                break;
            }
            case TDisplayFormField::Check: {
                HWND check =
                    Add("BUTTON", labels[i], WS_TABSTOP | BS_AUTOCHECKBOX, 12, y, 378, 22, id);
                SendMessageA(check, BM_SETCHECK, field.bChecked ? BST_CHECKED : BST_UNCHECKED, 0);
                break;
            }
            }
        }
        const int yButtons = yTop + 28 * nRows + 8;
        Add("BUTTON", "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 220, yButtons, 80, 26, IDOK);
        Add("BUTTON", "Cancel", WS_TABSTOP, 310, yButtons, 80, 26, IDCANCEL);
        Size(402, yButtons + 38);
        if (nRows > 0)
            SetFocus(GetDlgItem(m_hDialog, kFirstControl));
    }
    bool OnCommand(int nId) override {
        if (nId == IDCANCEL) {
            EndDialog(m_hDialog, IDCANCEL);
            return true;
        }
        if (nId != IDOK)
            return false;
        std::vector<std::string> texts(m_form.fields.size());
        for (size_t i = 0; i < m_form.fields.size(); ++i) {
            const TDisplayFormField& field = m_form.fields[i];
            if (field.kind != TDisplayFormField::Text)
                continue;
            HWND edit = GetDlgItem(m_hDialog, kFirstControl + static_cast<int>(i));
            std::string text(static_cast<size_t>(GetWindowTextLengthA(edit)) + 1, '\0');
            GetWindowTextA(edit, text.data(), static_cast<int>(text.size()));
            text.resize(text.size() - 1);
            const std::string reason = field.validate ? field.validate(text) : std::string();
            if (!reason.empty()) {
                ::MessageBoxA(m_hDialog, (field.label + ": " + reason + ".").c_str(),
                              m_form.title.c_str(), MB_ICONSTOP | MB_OK);
                SetFocus(edit);
                return true;
            }
            texts[i] = text;
        }
        TDisplayForm answers = m_form;
        for (size_t i = 0; i < answers.fields.size(); ++i) {
            TDisplayFormField& field = answers.fields[i];
            HWND control = GetDlgItem(m_hDialog, kFirstControl + static_cast<int>(i));
            if (field.kind == TDisplayFormField::Text)
                field.value = texts[i];
            else if (field.kind == TDisplayFormField::Choice)
                field.nChoice = static_cast<int>(SendMessageA(control, CB_GETCURSEL, 0, 0));
            else
                field.bChecked = SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
        }
        const std::string reason = m_form.validate ? m_form.validate(answers) : std::string();
        if (!reason.empty()) {
            ::MessageBoxA(m_hDialog, reason.c_str(), m_form.title.c_str(), MB_ICONSTOP | MB_OK);
            return true;
        }
        m_form.fields = answers.fields;
        EndDialog(m_hDialog, IDOK);
        return true;
    }

private:
    TDisplayForm& m_form;
};

// One of several choices, or Cancel.
class TChoiceDialog : public TDialog {
public:
    TChoiceDialog(const std::string& text, const std::vector<std::string>& choices,
                  COLORREF background, COLORREF textColour, bool bColours)
        : TDialog(background, textColour, bColours), m_text(text), m_choices(choices) {}

protected:
    void OnInit() override {
        Add("STATIC", m_text, 0, 12, 12, 376, 36, -1);
        int y = 56;
        for (size_t i = 0; i < m_choices.size(); ++i, y += 32)
            Add("BUTTON", m_choices[i], WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : 0), 12, y, 376,
                26, kFirstControl + static_cast<int>(i));
        Add("BUTTON", "Cancel", WS_TABSTOP, 308, y + 6, 80, 26, IDCANCEL);
        Size(400, y + 44);
    }
    bool OnCommand(int nId) override {
        if (nId == IDCANCEL ||
            (nId >= kFirstControl && nId < kFirstControl + static_cast<int>(m_choices.size()))) {
            EndDialog(m_hDialog, nId);
            return true;
        }
        return false;
    }

private:
    std::string m_text;
    std::vector<std::string> m_choices;
};

// The engine's splash: shown over the frame for a moment, then gone by itself.
class TSplashDialog : public TDialog {
public:
    TSplashDialog(const std::string& title, const std::string& text, COLORREF background,
                  COLORREF textColour, bool bColours)
        : TDialog(background, textColour, bColours), m_title(title), m_text(text) {}

protected:
    void OnInit() override {
        Add("STATIC", m_title, 0, 16, 16, 388, 28, -1);
        Add("STATIC", m_text, 0, 16, 52, 388, 80, -1);
        Size(420, 150);
        SetTimer(m_hDialog, kSplashTimer, kSplashMilliseconds, nullptr);
    }
    bool OnCommand(int) override { return false; }
    bool OnTimer() override {
        KillTimer(m_hDialog, kSplashTimer);
        DestroyWindow(m_hDialog);
        return true;
    }
    void OnDestroyed() override { delete this; }

private:
    std::string m_title;
    std::string m_text;
};

// A run's progress: its text and Cancel, modeless over the frame; the engine's own message
// dispatching between steps drives it.
class TProgressDialog : public TDialog {
public:
    TProgressDialog(COLORREF background, COLORREF text, bool bColours)
        : TDialog(background, text, bColours) {}
    HWND Window() const { return m_hDialog; }
    bool Cancelled() const { return m_bCancelled; }
    // The progress text, with the note below it once there is one, and the bar at the fraction
    // of the run done (0 to 1).
    void Show(const std::string& text, double fraction) {
        const double done = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
        SendDlgItemMessageA(m_hDialog, kFirstControl + 1, PBM_SETPOS,
                            static_cast<WPARAM>(std::lround(done * kProgressSteps)), 0);
        Show(text);
    }
    void Show(const std::string& text) {
        m_text = text;
        SetDlgItemTextA(m_hDialog, kFirstControl,
                        (m_note.empty() ? m_text : m_text + "\r\n" + m_note).c_str());
    }
    void Note(const std::string& note) {
        m_note = note;
        Show(m_text);
    }

protected:
    void OnInit() override {
        m_dwStarted = GetTickCount();
        Add("STATIC", "", 0, 12, 12, 396, 40, kFirstControl);
        HWND bar = Add(PROGRESS_CLASSA, "", 0, 12, 58, 396, 18, kFirstControl + 1);
        SendMessageA(bar, PBM_SETRANGE32, 0, kProgressSteps);
        Add("BUTTON", "Cancel", WS_TABSTOP | BS_DEFPUSHBUTTON, 328, 88, 80, 26, IDCANCEL);
        Size(420, 126);
    }
    // Cancel (or Esc, or Alt+F4) cancels at once early in a run; later it asks first, with No
    // as the default, while the run waits for the answer.
    bool OnCommand(int nId) override {
        if (nId != IDCANCEL)
            return false;
        const DWORD dwElapsed = GetTickCount() - m_dwStarted;
        if (dwElapsed < static_cast<DWORD>(kDisplayCancelAsksAfterMs)) {
            m_bCancelled = true;
            return true;
        }
        if (m_bAsking)
            return true;
        m_bAsking = true;
        const int nAnswer = ::MessageBoxA(
            m_hDialog, DisplayCancelQuestion(static_cast<int>(dwElapsed / 1000)).c_str(),
            kDisplayCancelCaption, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2);
        m_bAsking = false;
        m_bCancelled = m_bCancelled || nAnswer == IDYES;
        return true;
    }

private:
    static constexpr int kProgressSteps = 1000;
    bool m_bCancelled = false;
    bool m_bAsking = false;
    DWORD m_dwStarted = 0;
    std::string m_text;
    std::string m_note;
};

// A run's results beside the frame: the plot of its curves (or of its spring), the summary,
// where the results went, and Save Picture. The display keeps one at a time: its slot is
// cleared when the window goes.
class TResultsDialog : public TDialog {
public:
    TResultsDialog(const TDisplayResults& results, HWND* pSlot, COLORREF background, COLORREF text,
                   bool bColours)
        : TDialog(background, text, bColours), m_results(results), m_plot(PlotOf(results)),
          m_spring(SpringPlotOf(results)), m_pSlot(pSlot) {}

protected:
    void OnInit() override {
        *m_pSlot = m_hDialog;
        int y = 12;
        if (!m_plot.Empty()) {
            RegisterPlotWindowClass();
            m_pShown = &m_plot;
            m_hPlot = CreateWindowExA(WS_EX_CLIENTEDGE, kPlotWindowClass, "", WS_CHILD | WS_VISIBLE,
                                      12, y, kPlotWidth, kPlotHeight, m_hDialog,
                                      reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kFirstControl)),
                                      GetModuleHandleA(nullptr), &m_plot);
            y += kPlotHeight + 10;
        }
        const int cx = m_plot.Empty() ? 456 : kPlotWidth;
        Add("STATIC", m_results.summary, 0, 12, y, cx, m_plot.Empty() ? 96 : 64, -1);
        y += m_plot.Empty() ? 100 : 68;
        Add("STATIC", "Results: " + m_results.resultsPath, 0, 12, y, cx, 36, -1);
        y += 44;
        Add("BUTTON", "Close", WS_TABSTOP | BS_DEFPUSHBUTTON, 12 + cx - 80, y, 80, 26, IDCANCEL);
        if (!m_plot.Empty())
            Add("BUTTON", "&Save Picture...", WS_TABSTOP, 12 + cx - 220, y, 130, 26, kSaveCommand);
        // A run of both analyses: its motion first, its spring a click away.
        if (!m_plot.Empty() && !m_spring.Empty() && m_plot.xAxis.title != m_spring.xAxis.title)
            Add("BUTTON", "S&pring", WS_TABSTOP, 12, y, 100, 26, kSwitchCommand);
        Size(cx + 24, y + 38);
    }
    bool OnCommand(int nId) override {
        if (nId == kSaveCommand) {
            SavePicture();
            return true;
        }
        if (nId == kSwitchCommand) {
            const bool bSpring = m_pShown == &m_plot;
            m_pShown = bSpring ? &m_spring : &m_plot;
            SetWindowLongPtrA(m_hPlot, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_pShown));
            InvalidateRect(m_hPlot, nullptr, FALSE);
            SetDlgItemTextA(m_hDialog, kSwitchCommand, bSpring ? "&Motion" : "S&pring");
            return true;
        }
        if (nId != IDCANCEL && nId != IDOK)
            return false;
        DestroyWindow(m_hDialog);
        return true;
    }
    void OnDestroyed() override {
        if (*m_pSlot == m_hDialog)
            *m_pSlot = nullptr;
        delete this;
    }

private:
    static constexpr int kPlotWidth = 760;
    static constexpr int kPlotHeight = 420;
    static constexpr int kSaveCommand = kFirstControl + 1;
    static constexpr int kSwitchCommand = kFirstControl + 2;

    // Asks where, beside the results by default, and writes the plot as a PNG or BMP picture.
    void SavePicture() {
        std::string name = m_results.resultsPath;
        const size_t slash = name.find_last_of("\\/");
        const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash);
        name = slash == std::string::npos ? name : name.substr(slash + 1);
        if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
            name.erase(dot);
        std::vector<char> file(MAX_PATH * 4, '\0');
        (name + ".png").copy(file.data(), file.size() - 1);
        static const char kFilter[] =
            "PNG Pictures (*.png)\0*.png\0Bitmap Pictures (*.bmp)\0*.bmp\0";
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = m_hDialog;
        ofn.lpstrFilter = kFilter;
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = static_cast<DWORD>(file.size());
        ofn.lpstrTitle = "Save Picture";
        ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
        ofn.lpstrDefExt = "png";
        ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
        if (!GetSaveFileNameA(&ofn))
            return;
        std::string reason;
        if (!SavePlotPicture(*m_pShown, kPlotWidth, kPlotHeight, file.data(), reason))
            ::MessageBoxA(m_hDialog,
                          ("The picture could not be saved to " + std::string(file.data()) + ": " +
                           reason + ".")
                              .c_str(),
                          "Save Picture", MB_ICONSTOP | MB_OK);
    }

    TDisplayResults m_results;
    TPlot m_plot;   // the motion, else the spring
    TPlot m_spring; // shown instead of the motion at a click
    const TPlot* m_pShown = &m_plot;
    HWND m_hPlot = nullptr;
    HWND* m_pSlot;
};

} // namespace

namespace {
// The display whose frames' keys the message hook of the interface thread translates.
Win32Display* s_pKeyDisplay = nullptr;
} // namespace

Win32Display::Win32Display() {
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    // Every message loop of the thread (the program's, the engine's during a run) takes the
    // frame's keys through the hook, so none of them has to know the keys.
    if (s_pKeyDisplay == nullptr) {
        s_pKeyDisplay = this;
        m_hKeyHook = SetWindowsHookExA(WH_GETMESSAGE, KeyHook, nullptr, GetCurrentThreadId());
    }
}

Win32Display::~Win32Display() {
    if (m_hKeyHook != nullptr)
        UnhookWindowsHookEx(m_hKeyHook);
    if (s_pKeyDisplay == this)
        s_pKeyDisplay = nullptr;
    if (m_hResults != nullptr && IsWindow(m_hResults))
        DestroyWindow(m_hResults);
    for (auto& [frame, state] : m_frames)
        if (IsWindow(frame))
            RemoveWindowSubclass(frame, FrameSubclass, 1);
}

Win32Display::TFrame& Win32Display::Frame(HWND frame) {
    auto [it, inserted] = m_frames.try_emplace(frame);
    if (inserted)
        SetWindowSubclass(frame, FrameSubclass, 1, reinterpret_cast<DWORD_PTR>(this));
    return it->second;
}

void Win32Display::SetFrameMenu(HWND frame, const std::vector<TDisplayMenuPopup>& menu) {
    TFrame& state = Frame(frame);
    state.keys.clear();
    state.hRecent = nullptr;
    state.nOpenCommand = 0;
    HMENU hBar = CreateMenu();
    for (const TDisplayMenuPopup& popup : menu) {
        HMENU hPopup = CreatePopupMenu();
        for (const TDisplayMenuItem& item : popup.items) {
            if (item.bSeparator) {
                AppendMenuA(hPopup, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            // The item's text stays as the resource has it: its keys work beside it.
            AppendMenuA(hPopup, MF_STRING | (item.bEnabled ? MF_ENABLED : MF_GRAYED), item.nId,
                        item.text.c_str());
            for (const std::string& name : item.keys)
                if (TKey key{}; ParseKey(name, key))
                    state.keys.emplace_back(key, item.nId);
            // The recent files follow the item that opens a file, where a user looks for them.
            if (state.hRecent == nullptr &&
                std::find(item.keys.begin(), item.keys.end(), "Ctrl+O") != item.keys.end()) {
                state.nOpenCommand = item.nId;
                state.hRecent = CreatePopupMenu();
                AppendMenuA(hPopup, MF_POPUP, reinterpret_cast<UINT_PTR>(state.hRecent),
                            "Open &Recent");
            }
        }
        AppendMenuA(hBar, MF_POPUP, reinterpret_cast<UINT_PTR>(hPopup), popup.text.c_str());
    }
    HMENU hOld = GetMenu(frame);
    SetMenu(frame, hBar);
    if (hOld != nullptr)
        DestroyMenu(hOld);
    ShowRecent(state);
}

void Win32Display::SetStatusPanes(HWND frame, const std::vector<TDisplayPane>& panes) {
    if (frame == nullptr)
        return;
    TFrame& state = Frame(frame);
    if (state.hStatus == nullptr)
        state.hStatus =
            CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0,
                            0, 0, frame, nullptr, GetModuleHandleA(nullptr), nullptr);
    state.panes = panes;
    LayOut(frame);
    EnsureMessagePane(frame);
}

void Win32Display::DestroyFrame(HWND frame) {
    m_frames.erase(frame);
}

void Win32Display::SetPaneText(HWND frame, int nIndex, const std::string& text) {
    auto it = m_frames.find(frame);
    if (it == m_frames.end() || it->second.hStatus == nullptr)
        return;
    SendMessageA(it->second.hStatus, SB_SETTEXTA, static_cast<WPARAM>(nIndex),
                 reinterpret_cast<LPARAM>(text.c_str()));
}

std::vector<int> Win32Display::PaneEdges(const std::vector<TDisplayPane>& panes, int nClientWidth) {
    // Each pane's border takes a few pixels beyond its text width.
    constexpr int kBorder = 8;
    int fixed = 0;
    for (const TDisplayPane& pane : panes)
        if (!pane.bStretch)
            fixed += pane.nWidth + kBorder;
    std::vector<int> edges;
    int x = 0;
    for (const TDisplayPane& pane : panes) {
        x += pane.bStretch ? std::max(0, nClientWidth - fixed) : pane.nWidth + kBorder;
        edges.push_back(x);
    }
    if (!panes.empty() && panes.back().bStretch)
        edges.back() = -1;
    return edges;
}

void Win32Display::LayOut(HWND frame) {
    TFrame& state = Frame(frame);
    if (state.hStatus == nullptr)
        return;
    SendMessageA(state.hStatus, WM_SIZE, 0, 0);
    RECT client{};
    GetClientRect(frame, &client);
    std::vector<int> edges = PaneEdges(state.panes, client.right - client.left);
    if (edges.empty())
        edges.push_back(-1);
    SendMessageA(state.hStatus, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
}

LRESULT CALLBACK Win32Display::FrameSubclass(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                                             UINT_PTR, DWORD_PTR dwData) {
    auto* self = reinterpret_cast<Win32Display*>(dwData);
    if (message == WM_COMMAND && lParam == 0 && self->OnRecentCommand(hWnd, LOWORD(wParam)))
        return 0;
    if (message == WM_SIZE) {
        self->LayOut(hWnd);
        self->LayOutMessagePane(hWnd);
    } else if (message == WM_COMMAND && IsMessagePane(hWnd, reinterpret_cast<HWND>(lParam))) {
        // The pane's own notices (its text changed) are no command of the program's.
        return 0;
    } else if (message == WM_CTLCOLORSTATIC) {
        if (HBRUSH brush = MessagePaneBrush(hWnd, reinterpret_cast<HWND>(lParam),
                                            reinterpret_cast<HDC>(wParam)))
            return reinterpret_cast<LRESULT>(brush);
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(hWnd, FrameSubclass, 1);
        self->m_frames.erase(hWnd);
    }
    return DefSubclassProc(hWnd, message, wParam, lParam);
}

int Win32Display::ShowMessageBox(HWND owner, const std::string& text, const std::string& caption,
                                 UINT uType) {
    const int nAnswer = ::MessageBoxA(owner, text.c_str(), caption.c_str(), uType);
    // A box closed by Escape or its close box gives IDCANCEL even without a Cancel button; the
    // seam's answer is then the button that does nothing: OK of an OK box, No of a Yes/No one.
    switch (uType & MB_TYPEMASK) {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return nAnswer == IDYES ? IDYES : IDNO;
    default:
        return nAnswer;
    }
}

std::string Win32Display::FilterText(const TDisplayFileRequest& request) {
    std::string filter;
    for (const auto& [description, patterns] : request.filter) {
        filter += description;
        filter += '\0';
        filter += patterns;
        filter += '\0';
    }
    filter += '\0';
    return filter;
}

namespace {

// A missing file is refused here, once the dialog has put the extension on a name typed without
// one: the common dialog's own OFN_FILEMUSTEXIST looks at the name as typed, before any
// extension, and so refused "model" beside model.acf. The refusal is a box over the dialog,
// which stays open for another name.
UINT_PTR CALLBACK MustExistHook(HWND hChild, UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_NOTIFY)
        return 0;
    const auto* notify = reinterpret_cast<const OFNOTIFYA*>(lParam);
    if (notify->hdr.code != CDN_FILEOK)
        return 0;
    const char* file = notify->lpOFN->lpstrFile;
    const DWORD attributes = GetFileAttributesA(file);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    HWND dialog = GetParent(hChild);
    ::MessageBoxA(dialog, (std::string(file) + "\nThere is no such file. Choose another.").c_str(),
                  notify->lpOFN->lpstrTitle != nullptr ? notify->lpOFN->lpstrTitle : "Open",
                  MB_ICONEXCLAMATION | MB_OK);
    SetWindowLongPtrA(hChild, DWLP_MSGRESULT, 1);
    return 1;
}

} // namespace

bool Win32Display::OpenFile(HWND owner, const TDisplayFileRequest& request, std::string& path) {
    // A recent file picked: the dialog's answer is given already.
    if (!m_pendingOpen.empty()) {
        const std::string pending = m_pendingOpen;
        m_pendingOpen.clear();
        const DWORD dwAttributes = GetFileAttributesA(pending.c_str());
        if ((request.dwFlags & OFN_FILEMUSTEXIST) && (dwAttributes == INVALID_FILE_ATTRIBUTES ||
                                                      (dwAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
            RemoveRecent(pending);
            ::MessageBoxA(owner, (pending + "\nThe file is no longer there.").c_str(),
                          request.title.empty() ? "Open" : request.title.c_str(),
                          MB_ICONWARNING | MB_OK);
            return false;
        }
        path = pending;
        return true;
    }
    const std::string filter = FilterText(request);
    std::vector<char> file(32768, '\0');
    request.initialName.copy(file.data(), file.size() - 1);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = request.filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = static_cast<DWORD>(std::max(1, request.nFilterIndex));
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = request.title.empty() ? nullptr : request.title.c_str();
    ofn.lpstrInitialDir = request.initialFolder.empty() ? nullptr : request.initialFolder.c_str();
    ofn.lpstrDefExt = request.defaultExtension.empty() ? nullptr : request.defaultExtension.c_str();
    ofn.Flags = request.dwFlags | OFN_EXPLORER | OFN_PATHMUSTEXIST;
    if (request.dwFlags & OFN_FILEMUSTEXIST) {
        ofn.Flags = (ofn.Flags & ~OFN_FILEMUSTEXIST) | OFN_ENABLEHOOK;
        ofn.lpfnHook = MustExistHook;
    }
    if (!GetOpenFileNameA(&ofn))
        return false;
    path = file.data();
    return true;
}

void Win32Display::Splash(HWND owner, const std::string& title, const std::string& text) {
    // The dialog deletes itself when its time is up.
    auto* splash = new TSplashDialog(title, text, m_background, m_text, m_bColours);
    if (splash->Open(owner, title) == nullptr)
        delete splash;
}

void Win32Display::About(HWND owner, const std::string& title, const std::string& text) {
    ::MessageBoxA(owner, text.c_str(), title.c_str(), MB_ICONINFORMATION | MB_OK);
}

bool Win32Display::EditForm(HWND owner, TDisplayForm& form) {
    TFormDialog dialog(form, m_background, m_text, m_bColours);
    return dialog.RunModal(owner, form.title) == IDOK;
}

int Win32Display::Choose(HWND owner, const std::string& title, const std::string& text,
                         const std::vector<std::string>& choices) {
    TChoiceDialog dialog(text, choices, m_background, m_text, m_bColours);
    const INT_PTR answer = dialog.RunModal(owner, title);
    return answer >= kFirstControl && answer < kFirstControl + static_cast<INT_PTR>(choices.size())
               ? static_cast<int>(answer - kFirstControl)
               : -1;
}

void Win32Display::SetDialogColors(COLORREF background, COLORREF text) {
    m_background = background;
    m_text = text;
    m_bColours = true;
}

void Win32Display::WaitForEvents() {
    WaitMessage();
}

void Win32Display::Beep(UINT uType) {
    MessageBeep(uType);
}

void Win32Display::BeginProgress(HWND owner, const std::string& title) {
    EndProgress();
    auto* progress = new TProgressDialog(m_background, m_text, m_bColours);
    if (progress->Open(owner, title) == nullptr) {
        delete progress;
        return;
    }
    m_pProgress = progress;
}

bool Win32Display::UpdateProgress(const std::string& text, double fraction) {
    auto* progress = static_cast<TProgressDialog*>(m_pProgress);
    if (progress == nullptr)
        return true;
    progress->Show(text, fraction);
    return !progress->Cancelled();
}

void Win32Display::NoteProgress(const std::string& note) {
    if (auto* progress = static_cast<TProgressDialog*>(m_pProgress))
        progress->Note(note);
}

void Win32Display::EndProgress() {
    auto* progress = static_cast<TProgressDialog*>(m_pProgress);
    m_pProgress = nullptr;
    if (progress == nullptr)
        return;
    DestroyWindow(progress->Window());
    delete progress;
}

void Win32Display::ShowResults(HWND owner, const TDisplayResults& results) {
    // The latest run's results replace the earlier ones.
    if (m_hResults != nullptr && IsWindow(m_hResults))
        DestroyWindow(m_hResults);
    m_hResults = nullptr;
    // The dialog deletes itself when it is closed.
    auto* window = new TResultsDialog(results, &m_hResults, m_background, m_text, m_bColours);
    if (window->Open(owner, results.title) == nullptr) {
        m_hResults = nullptr;
        delete window;
    }
}

// --- The frame's title, keys and recent files ---

void Win32Display::SetFrameFile(HWND frame, const std::string& file) {
    auto it = m_frames.find(frame);
    // Called at every idle moment: only a change of the file is a change of the title.
    if (it == m_frames.end() || (it->second.bTitle && it->second.file == file))
        return;
    TFrame& state = it->second;
    if (!state.bTitle) {
        std::wstring title(static_cast<size_t>(GetWindowTextLengthW(frame)) + 1, L'\0');
        title.resize(static_cast<size_t>(
            GetWindowTextW(frame, title.data(), static_cast<int>(title.size()))));
        state.title = title;
        state.bTitle = true;
    }
    state.file = file;
    // A relative name is the program's, in its current folder.
    std::string path;
    if (!file.empty()) {
        char szFull[MAX_PATH * 4];
        const DWORD n = GetFullPathNameA(file.c_str(), sizeof szFull, szFull, nullptr);
        path = n > 0 && n < sizeof szFull ? std::string(szFull, n) : file;
    }
    const size_t slash = path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    SetWindowTextW(frame, name.empty() ? state.title.c_str()
                                       : (Wide(name) + L" \u2014 " + state.title).c_str());
    const DWORD dwAttributes =
        path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(path.c_str());
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
        AddRecent(path);
}

std::vector<std::string> Win32Display::WithMnemonics(const std::vector<std::string>& labels) {
    std::string taken;
    for (const std::string& label : labels)
        for (size_t i = 0; i + 1 < label.size(); ++i)
            if (label[i] == '&' && label[i + 1] != '&')
                taken += static_cast<char>(std::tolower(static_cast<unsigned char>(label[i + 1])));
    std::vector<std::string> marked;
    for (const std::string& label : labels) {
        std::string text = label;
        if (text.find('&') == std::string::npos) {
            for (size_t i = 0; i < text.size(); ++i) {
                const auto c = static_cast<unsigned char>(text[i]);
                if (!std::isalpha(c) ||
                    taken.find(static_cast<char>(std::tolower(c))) != std::string::npos)
                    continue;
                taken += static_cast<char>(std::tolower(c));
                text.insert(i, 1, '&');
                break;
            }
        }
        marked.push_back(text);
    }
    return marked;
}

bool Win32Display::ParseKey(const std::string& name, TKey& key) {
    key = TKey{0, 0};
    std::string rest = name;
    for (;;) {
        const size_t plus = rest.find('+');
        if (plus == std::string::npos || plus + 1 == rest.size())
            break;
        const std::string modifier = rest.substr(0, plus);
        if (modifier == "Ctrl")
            key.modifiers |= FCONTROL;
        else if (modifier == "Shift")
            key.modifiers |= FSHIFT;
        else if (modifier == "Alt")
            key.modifiers |= FALT;
        else
            return false;
        rest.erase(0, plus + 1);
    }
    if (rest.size() == 1 && (std::isupper(static_cast<unsigned char>(rest[0])) ||
                             std::isdigit(static_cast<unsigned char>(rest[0])))) {
        key.vk = static_cast<WORD>(rest[0]);
        return true;
    }
    if (rest.size() >= 2 && rest.size() <= 3 && rest[0] == 'F' &&
        rest.find_first_not_of("0123456789", 1) == std::string::npos) {
        const int n = std::stoi(rest.substr(1));
        if (n >= 1 && n <= 24) {
            key.vk = static_cast<WORD>(VK_F1 + n - 1);
            return true;
        }
        return false;
    }
    const struct {
        const char* name;
        WORD vk;
    } named[] = {{"Esc", VK_ESCAPE}, {"Del", VK_DELETE}, {"Ins", VK_INSERT},
                 {"Home", VK_HOME},  {"End", VK_END},    {"Return", VK_RETURN}};
    for (const auto& n : named)
        if (rest == n.name) {
            key.vk = n.vk;
            return true;
        }
    return false;
}

LRESULT CALLBACK Win32Display::KeyHook(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == HC_ACTION && wParam == PM_REMOVE && s_pKeyDisplay != nullptr) {
        auto* msg = reinterpret_cast<MSG*>(lParam);
        // The progress and results windows are modeless: the hook gives them a dialog's keys
        // (Esc, Tab, their mnemonics), which no message loop of the thread knows of.
        const auto* progress = static_cast<const TProgressDialog*>(s_pKeyDisplay->m_pProgress);
        bool bTaken = false;
        for (HWND hDialog :
             {s_pKeyDisplay->m_hResults, progress != nullptr ? progress->Window() : nullptr})
            if (!bTaken && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST &&
                hDialog != nullptr && (msg->hwnd == hDialog || IsChild(hDialog, msg->hwnd)))
                bTaken = IsDialogMessageA(hDialog, msg) != FALSE;
        if (bTaken || ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) &&
                       s_pKeyDisplay->TranslateKey(*msg)))
            msg->message = WM_NULL;
    }
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

bool Win32Display::TranslateKey(const MSG& msg) {
    // A key held down repeats: the command is given once.
    if (msg.lParam & (1L << 30))
        return false;
    BYTE modifiers = 0;
    if (GetKeyState(VK_CONTROL) < 0)
        modifiers |= FCONTROL;
    if (GetKeyState(VK_SHIFT) < 0)
        modifiers |= FSHIFT;
    if (GetKeyState(VK_MENU) < 0)
        modifiers |= FALT;
    for (auto& [frame, state] : m_frames) {
        // Only the frame's own keys: a dialog over it (which disables it) keeps its own.
        if (msg.hwnd != frame && !IsChild(frame, msg.hwnd))
            continue;
        if (!IsWindowEnabled(frame))
            return false;
        for (const auto& [key, nCommand] : state.keys)
            if (key.vk == msg.wParam && key.modifiers == modifiers) {
                // Posted, as a menu pick comes: the command runs from the message loop, not
                // from inside the hook.
                PostMessageA(frame, WM_COMMAND, MAKEWPARAM(nCommand, 1), 0);
                return true;
            }
        return false;
    }
    return false;
}

std::string Win32Display::SettingsFile() {
    char szFolder[MAX_PATH * 4] = {};
    DWORD n = GetEnvironmentVariableA("APPDATA", szFolder, sizeof szFolder);
    if (n == 0 || n >= sizeof szFolder) {
        szFolder[0] = '\0';
        if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, szFolder)))
            return std::string();
    }
    return std::string(szFolder) + "\\Kinovo\\kvsolve.ini";
}

std::vector<std::string> Win32Display::RecentFiles() {
    std::vector<std::string> files;
    const std::string ini = SettingsFile();
    if (ini.empty())
        return files;
    for (int i = 1; i <= kRecentFiles; ++i) {
        char szPath[MAX_PATH * 4] = {};
        GetPrivateProfileStringA(kRecentSection, ("File" + std::to_string(i)).c_str(), "", szPath,
                                 sizeof szPath, ini.c_str());
        if (szPath[0] != '\0' && std::find(files.begin(), files.end(), szPath) == files.end())
            files.emplace_back(szPath);
    }
    return files;
}

void Win32Display::SetRecentFiles(const std::vector<std::string>& files) {
    const std::string ini = SettingsFile();
    if (ini.empty())
        return;
    const std::string folder = ini.substr(0, ini.find_last_of('\\'));
    CreateDirectoryA(folder.c_str(), nullptr);
    // The whole section in one write: a reader never sees the list half made.
    std::string section;
    for (size_t i = 0; i < files.size() && i < static_cast<size_t>(kRecentFiles); ++i)
        section += "File" + std::to_string(i + 1) + "=" + files[i] + '\0';
    section += '\0';
    WritePrivateProfileSectionA(kRecentSection, section.c_str(), ini.c_str());
}

void Win32Display::AddRecent(const std::string& path) {
    std::vector<std::string> files = RecentFiles();
    if (!files.empty() && files.front() == path)
        return;
    std::erase(files, path);
    files.insert(files.begin(), path);
    if (files.size() > static_cast<size_t>(kRecentFiles))
        files.resize(kRecentFiles);
    SetRecentFiles(files);
    for (auto& [frame, state] : m_frames)
        ShowRecent(state);
}

void Win32Display::RemoveRecent(const std::string& path) {
    std::vector<std::string> files = RecentFiles();
    std::erase(files, path);
    SetRecentFiles(files);
    for (auto& [frame, state] : m_frames)
        ShowRecent(state);
}

void Win32Display::ShowRecent(TFrame& state) {
    if (state.hRecent == nullptr)
        return;
    while (GetMenuItemCount(state.hRecent) > 0)
        DeleteMenu(state.hRecent, 0, MF_BYPOSITION);
    const std::vector<std::string> files = RecentFiles();
    for (size_t i = 0; i < files.size(); ++i) {
        // "&1 C:\folder\model.acf": numbered as such lists are.
        std::string text = "&" + std::to_string(i + 1) + " ";
        for (char c : files[i])
            text += c == '&' ? std::string("&&") : std::string(1, c);
        AppendMenuA(state.hRecent, MF_STRING, kFirstRecentCommand + i, text.c_str());
    }
    if (files.empty()) {
        AppendMenuA(state.hRecent, MF_STRING | MF_GRAYED, kClearRecentCommand, "(none)");
        return;
    }
    AppendMenuA(state.hRecent, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(state.hRecent, MF_STRING, kClearRecentCommand, "&Clear the List");
}

bool Win32Display::OnRecentCommand(HWND frame, UINT nId) {
    if (nId < kFirstRecentCommand || nId > kClearRecentCommand)
        return false;
    auto it = m_frames.find(frame);
    if (it == m_frames.end())
        return false;
    if (nId == kClearRecentCommand) {
        SetRecentFiles({});
        for (auto& [hwnd, state] : m_frames)
            ShowRecent(state);
        return true;
    }
    const std::vector<std::string> files = RecentFiles();
    const size_t n = nId - kFirstRecentCommand;
    if (n >= files.size() || it->second.nOpenCommand == 0)
        return true;
    // The frame's Open, which takes this file instead of asking; a command refused meanwhile
    // leaves nothing behind for the next Open.
    m_pendingOpen = files[n];
    DefSubclassProc(frame, WM_COMMAND, MAKEWPARAM(it->second.nOpenCommand, 0), 0);
    m_pendingOpen.clear();
    return true;
}

// --- The message pane ---

namespace {

// The pane keeps about this many characters; the oldest lines go first.
constexpr int kMessagePaneChars = 60000;
constexpr int kMessagePaneId = 0xE900;

} // namespace

void Win32Display::EnsureMessagePane(HWND frame) {
    TFrame& state = Frame(frame);
    if (state.hMessages != nullptr)
        return;
    state.hMessages = CreateWindowExA(
        WS_EX_CLIENTEDGE, "EDIT", "",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 0,
        0, frame, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kMessagePaneId)),
        GetModuleHandleA(nullptr), nullptr);
    if (state.hMessages == nullptr)
        return;
    SendMessageA(state.hMessages, WM_SETFONT,
                 reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    SendMessageA(state.hMessages, EM_SETLIMITTEXT, 0, 0);
    LayOutMessagePane(frame);
}

void Win32Display::LayOutMessagePane(HWND frame) {
    auto it = m_frames.find(frame);
    if (it == m_frames.end() || it->second.hMessages == nullptr)
        return;
    RECT client{};
    GetClientRect(frame, &client);
    int nBottom = client.bottom;
    // The bar's own style: the frame itself may not be shown yet.
    if (it->second.hStatus != nullptr &&
        (GetWindowLongA(it->second.hStatus, GWL_STYLE) & WS_VISIBLE) != 0) {
        RECT status{};
        GetWindowRect(it->second.hStatus, &status);
        nBottom -= status.bottom - status.top;
    }
    MoveWindow(it->second.hMessages, 0, 0, client.right, std::max(0, nBottom), TRUE);
}

bool Win32Display::IsMessagePane(HWND frame, HWND control) {
    return control != nullptr && GetDlgCtrlID(control) == kMessagePaneId &&
           GetParent(control) == frame;
}

HBRUSH Win32Display::MessagePaneBrush(HWND frame, HWND control, HDC dc) {
    if (!IsMessagePane(frame, control))
        return nullptr;
    // The window background the frame's class asks for, not the grey of a read-only edit.
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    return GetSysColorBrush(COLOR_WINDOW);
}

HWND Win32Display::MessagePane(HWND frame) const {
    auto it = m_frames.find(frame);
    return it != m_frames.end() ? it->second.hMessages : nullptr;
}

void Win32Display::AppendMessageLine(HWND frame, const std::string& line, const std::string&) {
    EnsureMessagePane(frame);
    HWND pane = MessagePane(frame);
    if (pane == nullptr)
        return;
    // An edit control takes no line end of its own inside a line.
    std::string text = line;
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    int nLength = GetWindowTextLengthA(pane);
    if (nLength + static_cast<int>(text.size()) > kMessagePaneChars) {
        // The oldest lines go, whole, until the new one fits.
        const int nLines = static_cast<int>(SendMessageA(pane, EM_GETLINECOUNT, 0, 0));
        int nCut = 0;
        for (int i = 1; i < nLines &&
                        nLength - nCut + static_cast<int>(text.size()) > kMessagePaneChars * 3 / 4;
             ++i)
            nCut = static_cast<int>(SendMessageA(pane, EM_LINEINDEX, i, 0));
        SendMessageA(pane, EM_SETSEL, 0, nCut);
        SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
        nLength = GetWindowTextLengthA(pane);
    }
    if (nLength > 0)
        text.insert(0, "\r\n");
    SendMessageA(pane, EM_SETSEL, nLength, nLength);
    SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageA(pane, EM_SCROLLCARET, 0, 0);
}
