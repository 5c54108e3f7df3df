// The Windows API stand-in's own hooks, which are no part of the Windows API: the beep count
// and handler, the icon resources, and a reset of the windowing for tests. Only code that runs
// on the stand-in includes this.
#pragma once

#include "platform/win32/Win32.h"

// The number of beeps sounded so far in this process.
KVWIN32_API long KvBeepCount(void);
// Where a beep sounds instead of the display (the quiet display rings the terminal bell);
// returns the handler it replaces. Null hands beeps back to the display.
typedef void (*KvBeepHandler)(UINT uType);
KVWIN32_API KvBeepHandler KvSetBeepHandler(KvBeepHandler handler);

// The file LoadLibraryA looks for under a Windows module name ("KVSOLV32.DLL" gives
// "KVSOLV32.so"), into the buffer, always terminated. Returns its length.
KVWIN32_API DWORD KvModuleFileOf(LPCSTR lpLibFileName, LPSTR lpBuffer, DWORD nSize);

// Registers an icon image by resource id, as a compiled resource script would hold it: the
// rows of an XPM image, which must outlive the process's use of the icon.
KVWIN32_API BOOL KvRegisterIconResource(WORD wId, const char* const* ppszXpm);
// The XPM rows of an icon, or null for the layer's plain icon.
KVWIN32_API const char* const* KvIconImage(HICON hIcon);
// The icon of the window's class, or null.
KVWIN32_API HICON KvGetClassIcon(HWND hWnd);

// Test hook of this layer: drops every queued message, the quit request and every window,
// so that a test starts from a clean message loop.
KVWIN32_API void KvResetWindowing(void);
