// The subset of the Windows API that the system calls, on Linux.
//
// Real names, the real API's C++ types and real constant values; handles are opaque. The base
// types, the calling convention and the message-box values come from interfaces/.
// Modules map a Windows module name ("KVSOLV32.DLL") to a shared object beside the program
// ("KVSOLV32.so"). Only what our code calls is declared here.
#pragma once

#include "interfaces/WindowsBase.h"

#if defined(_WIN32)
// On Windows this is the real API.
#include <commctrl.h>
#include <commdlg.h>
#else

#include <cstdint>

#define KVWIN32_API extern "C" __attribute__((visibility("default")))

#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
#define LOBYTE(w) ((BYTE)((w)&0xff))
#define HIBYTE(w) ((BYTE)(((w) >> 8) & 0xff))
#define LOWORD(l) ((WORD)((l)&0xffff))
#define HIWORD(l) ((WORD)(((l) >> 16) & 0xffff))
#define RGB(r, g, b)                                                                               \
    ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))

// Shared-library entry reasons.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// --- Modules and version ---

// Loads a module by its Windows name: the extension ".DLL" (any letter case) becomes ".so",
// and the program's own folder is searched, then the folder of this layer (where the system's
// modules are installed together), then the system's library path. Returns null when nothing
// loads; never aborts.
KVWIN32_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
// The address of an export by name, or null.
KVWIN32_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Drops one reference; the module is unloaded with its last one.
KVWIN32_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// The path of the running program's file (hModule null), or of a loaded module, into the
// buffer, cut to fit and terminated. Returns the length written, 0 on failure.
KVWIN32_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// The platform's version word: here always of the NT family (high bit clear).
KVWIN32_API DWORD WINAPI GetVersion(void);
// Sounds a beep through the process's display (without one, the terminal bell on standard
// error when that is a terminal).
KVWIN32_API BOOL WINAPI MessageBeep(UINT uType);

// --- Windows and messages ---

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

#define MAKEINTRESOURCEA(i) ((LPSTR)((uintptr_t)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(p) ((((uintptr_t)(p)) >> 16) == 0)

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT;
typedef const RECT* LPCRECT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;

typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, CREATESTRUCT, *LPCREATESTRUCT;

typedef WORD ATOM;

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_COMMAND 0x0111

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// Window styles and creation.
#define WS_OVERLAPPED 0x00000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW                                                                        \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define CW_USEDEFAULT ((int)0x80000000)
#define CS_DBLCLKS 0x0008
#define COLOR_WINDOW 5
#define IDC_ARROW MAKEINTRESOURCEA(32512)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

#define GWLP_USERDATA (-21)

// Open-file dialog flags.
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000

#define ERROR_SUCCESS 0L
#define ERROR_ALREADY_EXISTS 183L

// Registers a window class; returns 0 when the name is empty or already registered.
KVWIN32_API ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass);
// Forgets a window class, so a module that is unloaded leaves no procedure of its behind.
// Fails while a window of the class exists.
KVWIN32_API BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);
// Creates a window of a registered class and sends it WM_NCCREATE and WM_CREATE; a window
// whose WM_CREATE answers -1 is destroyed again. Returns null on failure.
KVWIN32_API HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName,
                                        DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                                        HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                        LPVOID lpParam);
// Destroys the window and its children: WM_DESTROY, then WM_NCDESTROY, children first for
// WM_NCDESTROY. The handle is dead afterwards.
KVWIN32_API BOOL WINAPI DestroyWindow(HWND hWnd);
// True while the handle names a live window. Dead handles are never reused.
KVWIN32_API BOOL WINAPI IsWindow(HWND hWnd);
KVWIN32_API HWND WINAPI GetParent(HWND hWnd);
// Shows a top-level window through the display.
KVWIN32_API BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
// Paints the window at once (a WM_PAINT sent) when it is invalid.
KVWIN32_API BOOL WINAPI UpdateWindow(HWND hWnd);
// Marks the whole window for repainting; WM_PAINT comes once the queue is empty.
KVWIN32_API BOOL WINAPI InvalidateRect(HWND hWnd, LPCRECT lpRect, BOOL bErase);
// Marks the window as painted.
KVWIN32_API BOOL WINAPI ValidateRect(HWND hWnd, LPCRECT lpRect);
// The window's user data (GWLP_USERDATA); other indexes answer 0.
KVWIN32_API LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong);
KVWIN32_API LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex);
// On 32-bit x86 a LONG holds a pointer, and the pointer-sized forms are the LONG ones.
#if defined(__i386__)
#define SetWindowLongPtrA SetWindowLongA
#define GetWindowLongPtrA GetWindowLongA
#else
KVWIN32_API LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
KVWIN32_API LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex);
#endif

// The default answers: WM_CLOSE destroys the window, WM_PAINT validates it, the rest 0.
KVWIN32_API LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure at once and returns its answer; 0 for a dead handle.
KVWIN32_API LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Queues the message; safe from any thread, and wakes a waiting GetMessageA. A null window
// posts to the thread. Fails for a dead window.
KVWIN32_API BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Waits for the next message (screen events become messages). Returns 0 for WM_QUIT.
KVWIN32_API BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// Lets the display handle pending screen events, then looks for a message without waiting.
KVWIN32_API BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                     UINT wRemoveMsg);
KVWIN32_API BOOL WINAPI TranslateMessage(const MSG* lpMsg);
KVWIN32_API LRESULT WINAPI DispatchMessageA(const MSG* lpMsg);
// Asks the message loop to end: GetMessageA answers WM_QUIT once the queue is empty.
KVWIN32_API void WINAPI PostQuitMessage(int nExitCode);

// Hands the box to the display; returns the button pressed (IDOK, IDYES, IDNO, IDCANCEL).
KVWIN32_API int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

KVWIN32_API HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
// An icon registered by id (KvRegisterIconResource), or the layer's plain icon.
KVWIN32_API HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);

KVWIN32_API DWORD WINAPI GetSysColor(int nIndex);

// A named mutex of this user's session. When another process (or another handle of this one)
// already holds the name, the handle is still returned and GetLastError() gives
// ERROR_ALREADY_EXISTS. The name is held by an advisory lock in a folder of the user's own,
// so a crashed holder cannot leave it stuck and another user cannot plant it.
typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

KVWIN32_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                                       LPCSTR lpName);
KVWIN32_API BOOL WINAPI CloseHandle(HANDLE hObject);
KVWIN32_API DWORD WINAPI GetLastError(void);
KVWIN32_API void WINAPI SetLastError(DWORD dwErrCode);

#endif
