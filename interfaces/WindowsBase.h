// The base of the Windows API that the contracts between separately built modules are written
// in: the calling convention, the integer and handle types, entry-point binding, and the
// message-box styles and answers. On Windows it is <windows.h> itself; elsewhere it is
// declared here with the real names, the real C++ types and the real values, and the Windows
// API stand-in builds the rest of the API on it.
#pragma once

#include <cstdint>

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#else

#if defined(__i386__)
#define WINAPI __attribute__((stdcall))
#else
#define WINAPI
#endif
#define CALLBACK WINAPI

typedef int BOOL;
typedef unsigned int UINT;
// Every Windows API layout has these at 32 bits. Where long is 64 bits (LP64) they are int-based,
// as an engine built to the Windows layout expects; where long is 32 bits they are the real
// long-based types, so the overloads and formats are those of the Windows build.
#if defined(__LP64__)
typedef unsigned int DWORD;
typedef int LONG;
typedef unsigned int ULONG;
#else
typedef unsigned long DWORD;
typedef long LONG;
typedef unsigned long ULONG;
#endif
typedef unsigned short WORD;
typedef unsigned char BYTE;
typedef int INT;
typedef char CHAR;
typedef long LONG_PTR;
typedef unsigned long UINT_PTR;
// Message parameters are pointer-sized: WM_CREATE carries a pointer.
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD COLORREF;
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
typedef LONG_PTR(WINAPI* FARPROC)();

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WM_USER 0x0400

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
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFMASK 0x00000F00L
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

#endif

// Casts an entry point found by GetProcAddress to its own type. The cast goes through the
// generic function type, which is what the caller's knowledge of the export makes safe.
template <class Proc> inline Proc ProcCast(FARPROC proc) {
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)(void)>(proc));
}
