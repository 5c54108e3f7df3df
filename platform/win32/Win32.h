// The subset of the Windows API that the system calls, on Linux.
//
// Real names, real 32-bit integer types and real constant values; handles are opaque.
// Modules map a Windows module name ("KVSOLV32.DLL") to a shared object beside the program
// ("KVSOLV32.so"). Only what our code calls is declared here.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#error "This layer stands in for the Windows API on other systems."
#endif

#if defined(__i386__)
#define WINAPI __attribute__((stdcall))
#else
#define WINAPI
#endif
#define CALLBACK WINAPI

#define KVWIN32_API extern "C" __attribute__((visibility("default")))

typedef int32_t BOOL;
typedef uint32_t UINT;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef uint32_t WPARAM;
typedef int32_t LPARAM;
typedef int32_t LRESULT;
typedef uint32_t COLORREF;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef void* HANDLE;

typedef struct KvModule* HMODULE;
typedef HMODULE HINSTANCE;
typedef struct KvWindow* HWND;
typedef struct KvCursor* HCURSOR;
typedef struct KvBrush* HBRUSH;
typedef struct KvIcon* HICON;
typedef struct KvMenu* HMENU;

// Every entry point found by GetProcAddress has this type until it is cast to its own.
typedef intptr_t(WINAPI* FARPROC)();

// Casts an entry point found by GetProcAddress to its own type. The cast goes through the
// generic function type, which is what the caller's knowledge of the export makes safe.
template <class Proc> inline Proc ProcCast(FARPROC proc) {
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)(void)>(proc));
}

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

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

// Message boxes.
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNO 0x00000004L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0L
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

// --- Modules and version ---

// Loads a module by its Windows name: the extension ".DLL" (any letter case) becomes ".so",
// and the program's own folder is searched before the system's library path. Returns null
// when nothing loads; never aborts.
KVWIN32_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
// The address of an export by name, or null.
KVWIN32_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Drops one reference; the module is unloaded with its last one.
KVWIN32_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// The platform's version word: here always of the NT family (high bit clear).
KVWIN32_API DWORD WINAPI GetVersion(void);
// Sounds a beep: through the display once there is one, else the terminal bell on standard
// error when that is a terminal.
KVWIN32_API BOOL WINAPI MessageBeep(UINT uType);

// Test and diagnostic hooks of this layer (not Windows API).
// The number of beeps sounded so far in this process.
KVWIN32_API long KvBeepCount(void);
// Where a beep sounds once a display is up; returns the handler it replaces. Null restores the
// terminal bell.
typedef void (*KvBeepHandler)(UINT uType);
KVWIN32_API KvBeepHandler KvSetBeepHandler(KvBeepHandler handler);
