#include "platform/backends/console/ConsoleDisplay.h"

#include "platform/win32/Win32.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* IconWord(UINT uType) {
    switch (uType & MB_ICONMASK) {
    case MB_ICONSTOP:
        return "stop";
    case MB_ICONQUESTION:
        return "question";
    case MB_ICONEXCLAMATION:
        return "warning";
    case MB_ICONINFORMATION:
        return "information";
    default:
        return nullptr;
    }
}

} // namespace

namespace {

// Ctrl-C: noted, and the waiting display woken; a second one ends the program at once.
volatile std::sig_atomic_t s_bInterrupted = 0;
int s_nInterruptWake = -1;

extern "C" void OnInterrupt(int) {
    s_bInterrupted = 1;
    if (s_nInterruptWake >= 0) {
        ssize_t written = write(s_nInterruptWake, "i", 1);
        (void)written;
    }
    std::signal(SIGINT, SIG_DFL);
}

} // namespace

ConsoleDisplay::ConsoleDisplay(int nInput, std::FILE* pOutput)
    : m_nInput(nInput), m_pOutput(pOutput) {
    if (pipe(m_wakePipe) == 0) {
        for (int fd : m_wakePipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    // Ctrl-C closes as File > Exit does, with its wait for the engine, instead of killing.
    s_bInterrupted = 0;
    s_nInterruptWake = m_wakePipe[1];
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_previousInterrupt);
}

ConsoleDisplay::~ConsoleDisplay() {
    sigaction(SIGINT, &m_previousInterrupt, nullptr);
    s_nInterruptWake = -1;
    for (int fd : m_wakePipe)
        if (fd >= 0)
            close(fd);
}

void ConsoleDisplay::CloseOnInterrupt() {
    // During a run Ctrl-C cancels the run instead (UpdateProgress).
    if (s_bInterrupted != 0 && !m_bProgress)
        CloseOnce("\n(Ctrl-C: closing as File > Exit does; Ctrl-C again ends at once)\n");
}

void ConsoleDisplay::CloseOnce(const char* pszWhy) {
    if (m_bClosePosted || m_hFrame == nullptr)
        return;
    m_bClosePosted = true;
    Print(pszWhy);
    PostMessageA(m_hFrame, WM_CLOSE, 0, 0);
}

std::string ConsoleDisplay::WithoutMnemonics(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&')
                plain += '&', ++i;
            continue;
        }
        plain += text[i];
    }
    return plain;
}

void ConsoleDisplay::Print(const std::string& text) {
    std::fputs(text.c_str(), m_pOutput);
    std::fflush(m_pOutput);
}

// --- The frame ---

void ConsoleDisplay::SetFrameMenu(HWND frame, const std::vector<TDisplayMenuPopup>& menu) {
    m_hFrame = frame;
    m_items.clear();
    for (const TDisplayMenuPopup& popup : menu)
        for (const TDisplayMenuItem& item : popup.items)
            if (!item.bSeparator)
                m_items.push_back(TItem{item.nId, WithoutMnemonics(popup.text) + " > " +
                                                      WithoutMnemonics(item.text)});
}

void ConsoleDisplay::SetStatusPanes(HWND, const std::vector<TDisplayPane>& panes) {
    m_panes.assign(panes.size(), std::string());
}

void ConsoleDisplay::ShowFrame(HWND frame, const std::string& title, int) {
    m_hFrame = frame;
    m_title = title;
    Print("== " + title + " ==\n");
    PrintMenu();
}

void ConsoleDisplay::DestroyFrame(HWND frame) {
    if (frame != m_hFrame)
        return;
    Print("== " + m_title + " closed ==\n");
    m_hFrame = nullptr;
}

void ConsoleDisplay::SetPaneText(HWND, int nIndex, const std::string& text) {
    if (nIndex >= 0 && nIndex < static_cast<int>(m_panes.size()))
        m_panes[nIndex] = text;
}

void ConsoleDisplay::PrintMenu() {
    std::string text = "Menu:\n";
    for (size_t i = 0; i < m_items.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%3zu  ", i + 1);
        text += number + m_items[i].label + "\n";
    }
    Print(text);
}

void ConsoleDisplay::PrintStatusIfChanged() {
    std::string status;
    for (const std::string& pane : m_panes)
        status += (status.empty() ? "" : " | ") + pane;
    if (status.empty() || status == m_shownStatus)
        return;
    m_shownStatus = status;
    Print("[ " + status + " ]\n");
}

// --- Input ---

bool ConsoleDisplay::FillBuffer(bool bWait) {
    if (m_bEof)
        return false;
    pollfd fd{m_nInput, POLLIN, 0};
    int ready = poll(&fd, 1, bWait ? -1 : 0);
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return true;
    char chunk[4096];
    ssize_t n = ready > 0 ? read(m_nInput, chunk, sizeof chunk) : -1;
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    // The end of input, or an input that cannot be read any more, which ends it as well.
    if (n <= 0) {
        m_bEof = true;
        return false;
    }
    m_buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

bool ConsoleDisplay::PopLine(std::string& line) {
    size_t newline = m_buffer.find('\n');
    if (newline == std::string::npos) {
        if (!m_bEof || m_buffer.empty())
            return false;
        line.swap(m_buffer);
        m_buffer.clear();
        return true;
    }
    line = m_buffer.substr(0, newline);
    m_buffer.erase(0, newline + 1);
    return true;
}

bool ConsoleDisplay::ReadLine(std::string& line) {
    while (!PopLine(line)) {
        if (m_bEof)
            return false;
        FillBuffer(true);
    }
    return true;
}

bool ConsoleDisplay::TakeLineNow(std::string& line) {
    while (m_buffer.find('\n') == std::string::npos) {
        const size_t before = m_buffer.size();
        if (!FillBuffer(false) || m_buffer.size() == before)
            break;
    }
    return PopLine(line);
}

bool ConsoleDisplay::Ask(const std::string& prompt, std::string& answer) {
    Print(prompt);
    if (!ReadLine(answer)) {
        Print("\n");
        return false;
    }
    answer = Trim(answer);
    // Echoed when the answer does not come from a terminal, so a log of a piped session reads
    // as a conversation.
    if (!isatty(m_nInput))
        Print(answer + "\n");
    return true;
}

void ConsoleDisplay::EndOfInput() {
    CloseOnce("(end of input: closing)\n");
}

void ConsoleDisplay::HandlePick(const std::string& raw) {
    const std::string line = Trim(raw);
    m_bPrompted = false;
    if (!isatty(m_nInput))
        Print(line + "\n");
    if (line.empty())
        return;
    if (line == "?" || Lower(line) == "menu") {
        PrintMenu();
        return;
    }
    char* end = nullptr;
    long pick = std::strtol(line.c_str(), &end, 10);
    if (*end != '\0' || pick < 1 || pick > static_cast<long>(m_items.size())) {
        Print("Pick one of the numbers 1 to " + std::to_string(m_items.size()) +
              ", or ? for the menu.\n");
        return;
    }
    const TItem& item = m_items[static_cast<size_t>(pick - 1)];
    Print("> " + item.label + "\n");
    PostMessageA(m_hFrame, WM_COMMAND, item.nId, 0);
}

void ConsoleDisplay::WaitForEvents() {
    CloseOnInterrupt();
    PrintStatusIfChanged();
    std::string line;
    if (TakeLineNow(line)) {
        HandlePick(line);
        return;
    }
    if (m_bEof) {
        EndOfInput();
        if (m_bClosePosted) {
            // Only a wake can still come: a post from another thread.
            pollfd wake{m_wakePipe[0], POLLIN, 0};
            poll(&wake, 1, -1);
            char drain[64];
            while (read(m_wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        return;
    }
    if (!m_bPrompted && m_hFrame != nullptr) {
        m_bPrompted = true;
        Print("Pick (1-" + std::to_string(m_items.size()) + ", ? for the menu): ");
    }
    pollfd fds[2] = {{m_nInput, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0)
        return;
    if (fds[1].revents & POLLIN) {
        char drain[64];
        while (read(m_wakePipe[0], drain, sizeof drain) > 0) {
        }
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
        FillBuffer(false);
        if (TakeLineNow(line))
            HandlePick(line);
        else if (m_bEof)
            EndOfInput();
    }
}

void ConsoleDisplay::ProcessPendingEvents() {
    // Picks are read only while the program waits for one: a line typed ahead belongs to the
    // dialog that the pick before it opens.
    char drain[64];
    while (m_wakePipe[0] >= 0 && read(m_wakePipe[0], drain, sizeof drain) > 0) {
    }
    CloseOnInterrupt();
}

void ConsoleDisplay::Wake() {
    if (m_wakePipe[1] >= 0) {
        ssize_t written = write(m_wakePipe[1], "w", 1);
        (void)written; // a full pipe already holds a wake
    }
}

void ConsoleDisplay::Beep(UINT) {
    if (isatty(fileno(m_pOutput)))
        Print("\a");
}

// --- Boxes and dialogs ---

int ConsoleDisplay::ShowMessageBox(HWND, const std::string& text, const std::string& caption,
                                   UINT uType) {
    std::string head = "---- " + caption;
    if (const char* icon = IconWord(uType))
        head += std::string(" (") + icon + ")";
    Print("\n" + head + " ----\n" + text + "\n");
    const UINT buttons = uType & MB_TYPEMASK;
    if (buttons == MB_YESNO || buttons == MB_OKCANCEL) {
        const bool yesNo = buttons == MB_YESNO;
        // With a second button as the default, Enter alone answers with it.
        const bool secondIsDefault = (uType & MB_DEFMASK) == MB_DEFBUTTON2;
        const std::string prompt =
            std::string(yesNo ? "[Yes] [No] answer y or n" : "[OK] [Cancel] answer o or c") +
            (secondIsDefault ? (yesNo ? " (Enter: No): " : " (Enter: Cancel): ") : ": ");
        for (;;) {
            std::string answer;
            if (!Ask(prompt, answer))
                return yesNo ? IDNO : IDCANCEL;
            const std::string a = Lower(answer);
            if (a.empty() && secondIsDefault)
                return yesNo ? IDNO : IDCANCEL;
            if (yesNo && (a == "y" || a == "yes"))
                return IDYES;
            if (yesNo && (a == "n" || a == "no"))
                return IDNO;
            if (!yesNo && (a == "o" || a == "ok"))
                return IDOK;
            if (!yesNo && (a == "c" || a == "cancel"))
                return IDCANCEL;
            Print(yesNo ? "Please answer y or n.\n" : "Please answer o or c.\n");
        }
    }
    // An OK box asks for nothing: there is only one answer.
    Print("[OK]\n");
    return IDOK;
}

bool ConsoleDisplay::OpenFile(HWND, const TDisplayFileRequest& request, std::string& path) {
    std::string kinds;
    for (const auto& [description, patterns] : request.filter)
        kinds += (kinds.empty() ? "" : ", ") + description;
    Print("\n---- Open ----\n" + (kinds.empty() ? std::string() : kinds + "\n") +
          (request.initialFolder.empty() ? std::string()
                                         : "In the folder " + request.initialFolder + "\n"));
    for (;;) {
        std::string answer;
        if (!Ask("File name (empty to cancel): ", answer) || answer.empty())
            return false;
        std::filesystem::path chosen(answer);
        if (!request.defaultExtension.empty() && !chosen.has_extension())
            chosen += "." + request.defaultExtension;
        std::error_code ec;
        if (chosen.is_relative() && !request.initialFolder.empty())
            chosen = std::filesystem::path(request.initialFolder) / chosen;
        chosen = std::filesystem::absolute(chosen, ec).lexically_normal();
        if ((request.dwFlags & OFN_FILEMUSTEXIST) &&
            !std::filesystem::is_regular_file(chosen, ec)) {
            Print("There is no file " + chosen.string() + ". Type another name.\n");
            continue;
        }
        path = chosen.string();
        return true;
    }
}

void ConsoleDisplay::Splash(HWND, const std::string& title, const std::string& text) {
    Print("\n** " + title + " **\n" + text + "\n");
}

void ConsoleDisplay::About(HWND, const std::string& title, const std::string& text) {
    Print("\n---- " + title + " ----\n" + text + "\n[OK]\n");
}

bool ConsoleDisplay::EditForm(HWND owner, TDisplayForm& form) {
    Print("\n---- " + form.title + " ----\n" + (form.note.empty() ? "" : form.note + "\n") +
          "(Enter keeps the value in brackets.)\n");
    // The answers are the form's only once it is accepted: a cancel leaves it as it was.
    TDisplayForm answers = form;
    for (;;) {
        bool bAccepted = false;
        if (!AskForm(answers, bAccepted))
            return false;
        if (!bAccepted)
            return false;
        const std::string reason = form.validate ? form.validate(answers) : std::string();
        if (reason.empty()) {
            form.fields = answers.fields;
            return true;
        }
        Print(reason + " The form again, with what was typed:\n");
    }
    (void)owner;
}

bool ConsoleDisplay::AskForm(TDisplayForm& form, bool& bAccepted) {
    bAccepted = false;
    for (TDisplayFormField& field : form.fields) {
        std::string answer;
        switch (field.kind) {
        case TDisplayFormField::Text:
            for (;;) {
                if (!Ask(field.label + " [" + field.value + "]: ", answer))
                    return false;
                if (answer.empty())
                    break;
                const std::string reason = field.validate ? field.validate(answer) : "";
                if (reason.empty()) {
                    field.value = answer;
                    break;
                }
                Print(field.label + ": '" + answer + "' is " + reason + ". Type it again.\n");
            }
            break;
        case TDisplayFormField::Choice: {
            std::string list;
            for (size_t i = 0; i < field.choices.size(); ++i)
                list += "    " + std::to_string(i + 1) + "  " + field.choices[i] + "\n";
            Print(field.label + ":\n" + list);
            for (;;) {
                const std::string current =
                    field.nChoice >= 0 && field.nChoice < static_cast<int>(field.choices.size())
                        ? field.choices[field.nChoice]
                        : "";
                if (!Ask(field.label + " [" + current + "]: ", answer))
                    return false;
                if (answer.empty())
                    break;
                int chosen = -1;
                char* end = nullptr;
                long number = std::strtol(answer.c_str(), &end, 10);
                if (*end == '\0' && number >= 1 &&
                    number <= static_cast<long>(field.choices.size()))
                    chosen = static_cast<int>(number - 1);
                for (size_t i = 0; i < field.choices.size() && chosen < 0; ++i)
                    if (Lower(field.choices[i]) == Lower(answer))
                        chosen = static_cast<int>(i);
                if (chosen >= 0) {
                    field.nChoice = chosen;
                    break;
                }
                Print("Pick one of the numbers 1 to " + std::to_string(field.choices.size()) +
                      ".\n");
            }
            break;
        }
        case TDisplayFormField::Check:
            for (;;) {
                if (!Ask(field.label + " (y/n) [" + (field.bChecked ? "y" : "n") + "]: ", answer))
                    return false;
                const std::string a = Lower(answer);
                if (a.empty())
                    break;
                if (a == "y" || a == "yes" || a == "n" || a == "no") {
                    field.bChecked = a[0] == 'y';
                    break;
                }
                Print("Please answer y or n.\n");
            }
            break;
        }
    }
    for (;;) {
        std::string answer;
        if (!Ask("[OK] [Cancel] answer o or c [o]: ", answer))
            return false;
        const std::string a = Lower(answer);
        if (a.empty() || a == "o" || a == "ok") {
            bAccepted = true;
            return true;
        }
        if (a == "c" || a == "cancel")
            return true;
        Print("Please answer o or c.\n");
    }
}

int ConsoleDisplay::Choose(HWND, const std::string& title, const std::string& text,
                           const std::vector<std::string>& choices) {
    std::string list;
    for (size_t i = 0; i < choices.size(); ++i)
        list += "    " + std::to_string(i + 1) + "  " + choices[i] + "\n";
    Print("\n---- " + title + " ----\n" + text + "\n" + list);
    for (;;) {
        std::string answer;
        if (!Ask("Pick 1-" + std::to_string(choices.size()) + " (empty to cancel): ", answer) ||
            answer.empty())
            return -1;
        char* end = nullptr;
        long number = std::strtol(answer.c_str(), &end, 10);
        if (*end == '\0' && number >= 1 && number <= static_cast<long>(choices.size()))
            return static_cast<int>(number - 1);
        Print("Pick one of the numbers 1 to " + std::to_string(choices.size()) + ".\n");
    }
}

// --- Progress and results ---

void ConsoleDisplay::BeginProgress(HWND, const std::string& title) {
    m_bProgress = true;
    m_bProgressShown = false;
    m_progressTitle = title;
    Print("\n" + title + " (Ctrl-C cancels the run)\n");
}

bool ConsoleDisplay::UpdateProgress(const std::string& text, double fraction) {
    if (s_bInterrupted != 0) {
        // The run is cancelled; a later Ctrl-C closes again.
        s_bInterrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        Print(std::string(m_bProgressShown ? "\n" : "") + "(Ctrl-C: cancelling the run)\n");
        m_bProgressShown = false;
        return false;
    }
    // One line, written over in a terminal; a pipe gets no stream of them.
    if (isatty(fileno(m_pOutput))) {
        char percent[16];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0 + 0.5));
        std::string line = m_progressTitle + ": " + text + " [" + percent + "] Ctrl-C cancels";
        if (line.size() < 79)
            line.append(79 - line.size(), ' ');
        Print("\r" + line);
        m_bProgressShown = true;
    }
    return true;
}

void ConsoleDisplay::EndProgress() {
    if (m_bProgressShown)
        Print("\n");
    m_bProgress = false;
    m_bProgressShown = false;
}

void ConsoleDisplay::ShowResults(HWND, const TDisplayResults& results) {
    Print("\n---- " + results.title + " ----\n" + results.summary +
          "\nResults: " + results.resultsPath + "\n");
}
