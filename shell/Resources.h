// Resource ids of kvsolve: the menu, its commands, the status-bar panes, the engine's message
// numbers the shell fetches, and the shell's own strings. The texts are in Resources.cpp.
#pragma once

#define IDR_MAINFRAME 20800
#define IDI_MAINFRAME 1

// Commands of menu 20800; Exit is the framework's own ID_APP_EXIT.
#define ID_FILE_OPEN_ACF 20805
#define ID_SIMULATE_EXECUTE 20801
#define ID_SIMULATE_PARAMETERS 20806
#define ID_BATCH_STATUS 20803
#define ID_BATCH_START 20802
#define ID_BATCH_STOP 20807
#define ID_BATCH_ABORT 20808
#define ID_HELP_ABOUT 24346

// Status-bar panes.
#define ID_INDICATOR_FILE 29001
#define ID_INDICATOR_RUNSTATE 29002
#define FILE_PANE_WIDTH 420

// The engine's message numbers (texts come from GETSTRING).
#define MSG_RUNSTATE_LABEL 28001
#define MSG_RUNSTATE_NONE 28002 // + run state 0, 1, 2
#define MSG_FILE_LABEL 28005
#define MSG_FILE_NONE 28006
#define MSG_NO_FILE 28007
#define MSG_NO_FILE_EXECUTE 28008
#define MSG_EXECUTE_CAPTION 28009
#define MSG_NO_FILE_PARAMETERS 28010
#define MSG_PARAMETERS_CAPTION 28011
#define MSG_BATCH_STATUS_CAPTION 27392
#define MSG_BATCH_NOT_RUNNING 27393
#define MSG_BATCH_IDLE 27394
#define MSG_BATCH_BUSY 27395
#define MSG_BATCH_ALREADY_RUNNING 27396
#define MSG_BATCH_STARTED 27397
#define MSG_BATCH_START_CAPTION 27398
#define MSG_BATCH_STOP_CAPTION 27399
#define MSG_BATCH_STOP_AFTER_CURRENT 27400
#define MSG_BATCH_STOPPED 27401
#define MSG_BATCH_ABORT_CAPTION 27402
#define MSG_BATCH_ABORT_QUESTION 28025

// The shell's own strings: for what the engine cannot say itself.
#define IDS_APP_TITLE 100
#define IDS_ALREADY_ACTIVE 101
#define IDS_ALREADY_ACTIVE_CAPTION 102
#define IDS_SHELL_CAPTION 103
#define IDS_NO_ENGINE 104         // %s: the library, %s: the program's folder
#define IDS_NO_ENTRY 105          // %s: the library, %s: the entry point
#define IDS_PATH_TOO_LONG 106     // %d: the limit, %s: the path
#define IDS_ARG_PATH_TOO_LONG 107 // %d: the limit, %s: the path
#define IDS_WRITE_FAILED 108      // %s: the file, %s: the reason
#define IDS_PANE_FILE 109
#define IDS_PANE_NO_FILE 110
#define IDS_PANE_RUNSTATE 111
#define IDS_PANE_RUNSTATE_0 112 // + run state 0, 1, 2
#define IDS_OPEN_FILTER 115     // the open dialog's filter, as CFileDialog takes it
#define IDS_COMMAND_IN_PROGRESS 116
#define IDS_NO_ENGINE_AT_START 117 // %s: the library, %s: the program's folder
#define IDS_READ_FAILED 118        // %s: the file, %s: the reason
#define IDS_TITLE_TOO_LONG 119     // %s: the file, %d: the characters a read keeps
#define IDS_WRITE_DAMAGED 120      // %s: the file, %s: the reason
#define IDS_VALUE_OUT_OF_RANGE 121 // %s: the file, %s: the setting, %d: the largest value
#define IDS_CLOSE_AFTER_RUN 122    // shown with the progress of a run when a close waits for it

// Registers the menu and the string table, as the compiled resource script would hold them.
void RegisterSolverResources();
