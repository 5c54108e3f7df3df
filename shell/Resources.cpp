// The resources of kvsolve: every text the shell holds itself lives here.
#include "shell/Resources.h"

#include "platform/mfc/AfxWin.h"
#if !defined(_WIN32)
#include "platform/win32/Win32Hooks.h"
#endif

namespace {

#if !defined(_WIN32)
// Icon 1: 32 by 32 pixels in 16 colours, a mass hanging on a spring. The Windows build takes
// the same picture from its compiled resources (kvsolve.ico, made from this one).
const char* const s_iconMainFrame[] = {
    "32 32 16 1",
    "  c None",
    "k c #000000",
    "r c #800000",
    "g c #008000",
    "y c #808000",
    "b c #000080",
    "m c #800080",
    "c c #008080",
    ". c #C0C0C0",
    "w c #808080",
    "R c #FF0000",
    "Y c #FFFF00",
    "B c #0000FF",
    "C c #00FFFF",
    "W c #FFFFFF",
    "G c #00FF00",
    "                                ",
    "    WWWWWWWWWWWWWWWWWWWWWWWW    ",
    "    wwwwwwwwwwwwwwwwwwwwwwww    ",
    "    kkkkkkkkkkkkkkkkkkkkkkkk    ",
    "               kk               ",
    "               kk               ",
    "               BBB              ",
    "            BBBB                ",
    "          BBBBB                 ",
    "              BBBBBB            ",
    "                   BBBBB        ",
    "              BBBBBB            ",
    "          BBBBB                 ",
    "              BBBBBB            ",
    "                   BBBBB        ",
    "              BBBBBB            ",
    "          BBBBB                 ",
    "              BBBBBB            ",
    "                   BBBBB        ",
    "                BBBB            ",
    "        RRRRRRRRRRRRRRRk        ",
    "        Rrrrrrrrrrrrrrrk        ",
    "        RrWWWWrrrrrrrrrk        ",
    "        RrWWWWrrrYrrYrrk        ",
    "        RrrrrrrrrYrYrrrk        ",
    "        RrrrrrrrrYYrrrrk        ",
    "        RrrrrrrrrYrYrrrk        ",
    "        RrrrrrrrrYrrYrrk        ",
    "        Rrrrrrrrrrrrrrrk        ",
    "        Rrrrrrrrrrrrrrrk        ",
    "        kkkkkkkkkkkkkkkk        ",
    "                                ",
};
#endif

} // namespace

void RegisterSolverResources() {
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;

    AfxRegisterMenu(
        IDR_MAINFRAME,
        {
            {"&File", {{ID_FILE_OPEN_ACF, "&Open"}, {0, nullptr}, {ID_APP_EXIT, "E&xit"}}},
            {"&Simulate",
             {{ID_SIMULATE_EXECUTE, "&Execute"},
              {0, nullptr},
              {ID_SIMULATE_PARAMETERS, "&Parameters"}}},
            {"&Batch",
             {{ID_BATCH_STATUS, "&Status"},
              {0, nullptr},
              {ID_BATCH_START, "&Start"},
              {ID_BATCH_STOP, "S&top"},
              {ID_BATCH_ABORT, "&Abort"}}},
            {"&Help", {{ID_HELP_ABOUT, "&About..."}}},
        });

    // The usual keys of such a program, beside the menu's mnemonics.
    AfxRegisterAccelerators(IDR_MAINFRAME, {{ID_FILE_OPEN_ACF, "Ctrl+O"},
                                            {ID_APP_EXIT, "Ctrl+Q"},
                                            {ID_SIMULATE_EXECUTE, "F5"},
                                            {ID_SIMULATE_PARAMETERS, "F6"},
                                            {ID_SIMULATE_PARAMETERS, "Ctrl+E"},
                                            {ID_HELP_ABOUT, "F1"}});

    const struct {
        UINT nID;
        const char* pszText;
    } strings[] = {
        // Prompts of the menu commands.
        {ID_FILE_OPEN_ACF, "Open a Simulation File"},
        {ID_APP_EXIT, "Exit the Interactive Solver"},
        {ID_SIMULATE_EXECUTE, "Run the Simulation"},
        {ID_SIMULATE_PARAMETERS, "Change Simulation Parameters"},
        {ID_BATCH_STATUS, "Check the Batch Processor Status"},
        {ID_BATCH_START, "Start the Batch Processor"},
        {ID_BATCH_STOP, "Stop the Batch Processor"},
        {ID_BATCH_ABORT, "Abort the Batch Processor"},
        {ID_HELP_ABOUT, "About Kinovo"},
        // The framework's indicators and system-menu prompts.
        {59137, "CAP"},
        {59138, "NUM"},
        {59139, "SCRL"},
        {59140, "OVR"},
        {0xEF00, "Change the window size"},
        {0xEF10, "Change the window position"},
        {0xEF20, "Reduce the window to an icon"},
        {0xEF30, "Enlarge the window to full size"},
        {0xEF40, "Switch to the next document window"},
        {0xEF50, "Switch to the previous document window"},
        {0xEF60, "Close the active window and ask to save the documents"},
        {0xEF12, "Restore the window to normal size"},
        {0xEF13, "Activate Task List"},
        // The shell's own texts.
        {IDS_APP_TITLE, "Kinovo Interactive Solver"},
        {IDS_ALREADY_ACTIVE, "Kinovo Interactive Solver is already active"},
        {IDS_ALREADY_ACTIVE_CAPTION, "Kinovo"},
        {IDS_SHELL_CAPTION, "Kinovo"},
        {IDS_NO_ENGINE, "The solver engine library %s could not be loaded from %s or the "
                        "system's library path, so this command is not available."},
        {IDS_NO_ENGINE_AT_START, "The solver engine library %s could not be loaded from %s or "
                                 "the system's library path. The commands that need it are not "
                                 "available."},
        {IDS_NO_ENTRY, "The solver engine library %s has no entry point %s, so this command is "
                       "not available."},
        {IDS_PATH_TOO_LONG, "The path of the chosen file is longer than %d characters, so it "
                            "cannot be used:\n%s"},
        {IDS_ARG_PATH_TOO_LONG, "The control file named on the command line has a path longer "
                                "than %d characters, so no file is chosen:\n%s"},
        {IDS_WRITE_FAILED, "The control file %s could not be written: %s. It keeps its "
                           "previous contents."},
        {IDS_PANE_FILE, "File: "},
        {IDS_PANE_NO_FILE, "none chosen"},
        {IDS_PANE_RUNSTATE, "Analysis: "},
        {IDS_PANE_RUNSTATE_0, "not run"},
        {IDS_PANE_RUNSTATE_0 + 1, "submitted"},
        {IDS_PANE_RUNSTATE_0 + 2, "ended"},
        {IDS_OPEN_FILTER, "Analysis Files (*.ACF)|*.ACF|All Files (*.*)|*.*||"},
        {IDS_CLOSE_AFTER_RUN, "Kinovo will close when this run ends; Cancel ends the run now."},
        {IDS_COMMAND_IN_PROGRESS, "The solver engine is still busy with the command in "
                                  "progress. Pick this command again once it has finished."},
        {IDS_READ_FAILED, "The control file %s could not be read: %s. Its settings are not "
                          "edited, so that a rewrite cannot replace them; the file is left as "
                          "it is."},
        {IDS_TITLE_TOO_LONG, "The title line of the control file %s is longer than %d "
                             "characters, so rewriting the file would cut it. Its settings are "
                             "not edited; the file is left as it is."},
        {IDS_VALUE_OUT_OF_RANGE, "The control file %s holds a %s out of range: more than %d. "
                                 "Rewriting the file would change it, so its settings are not "
                                 "edited; the file is left as it is."},
        {IDS_WRITE_DAMAGED, "The control file %s could not be written: %s. Its previous "
                            "contents could not be put back either, so it may be incomplete."},
    };
    for (const auto& s : strings)
        AfxRegisterString(s.nID, s.pszText);

#if !defined(_WIN32)
    KvRegisterIconResource(IDI_MAINFRAME, s_iconMainFrame);
#endif
}
