// The Windows API types and structures have the layout of Windows of the same word size: the
// 32-bit Windows layout on a 32-bit build, the 64-bit one on a 64-bit build. A module built
// to the Windows layout (an engine written against the real headers) shares these structures
// with the platform layer, so a field at another offset is a write into the caller's stack.
// The Windows build compiles the same table against the real headers, which checks the table.
#include "platform/win32/Win32.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace {

struct TLayoutCase {
    const char* name;
    size_t actual;
    size_t windows32; // on 32-bit Windows
    size_t windows64; // on 64-bit Windows
};
void PrintTo(const TLayoutCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr bool k64Bit = sizeof(void*) == 8;

#define KV_SIZE(type, w32, w64)                                                                    \
    TLayoutCase {                                                                                  \
        "sizeof_" #type, sizeof(type), w32, w64                                                    \
    }
#define KV_FIELD(type, field, w32, w64)                                                            \
    TLayoutCase {                                                                                  \
        "offsetof_" #type "_" #field, offsetof(type, field), w32, w64                              \
    }

class WindowsLayout : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(WindowsLayout, IsThatOfWindowsOfTheSameWordSize) {
    const TLayoutCase& c = GetParam();
    EXPECT_EQ(c.actual, k64Bit ? c.windows64 : c.windows32);
}

INSTANTIATE_TEST_SUITE_P(
    Types, WindowsLayout,
    ::testing::Values(KV_SIZE(BYTE, 1, 1), KV_SIZE(WORD, 2, 2), KV_SIZE(BOOL, 4, 4),
                      KV_SIZE(INT, 4, 4), KV_SIZE(UINT, 4, 4), KV_SIZE(DWORD, 4, 4),
                      KV_SIZE(LONG, 4, 4), KV_SIZE(ULONG, 4, 4), KV_SIZE(COLORREF, 4, 4),
                      KV_SIZE(ATOM, 2, 2), KV_SIZE(LONG_PTR, 4, 8), KV_SIZE(UINT_PTR, 4, 8),
                      KV_SIZE(WPARAM, 4, 8), KV_SIZE(LPARAM, 4, 8), KV_SIZE(LRESULT, 4, 8),
                      KV_SIZE(HANDLE, 4, 8), KV_SIZE(HWND, 4, 8), KV_SIZE(FARPROC, 4, 8),
                      KV_SIZE(WNDPROC, 4, 8)),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Structures, WindowsLayout,
    ::testing::Values(
        KV_SIZE(POINT, 8, 8), KV_FIELD(POINT, x, 0, 0), KV_FIELD(POINT, y, 4, 4),
        KV_SIZE(RECT, 16, 16), KV_FIELD(RECT, left, 0, 0), KV_FIELD(RECT, top, 4, 4),
        KV_FIELD(RECT, right, 8, 8), KV_FIELD(RECT, bottom, 12, 12), KV_SIZE(MSG, 28, 48),
        KV_FIELD(MSG, hwnd, 0, 0), KV_FIELD(MSG, message, 4, 8), KV_FIELD(MSG, wParam, 8, 16),
        KV_FIELD(MSG, lParam, 12, 24), KV_FIELD(MSG, time, 16, 32), KV_FIELD(MSG, pt, 20, 36),
        KV_SIZE(WNDCLASSA, 40, 72), KV_FIELD(WNDCLASSA, style, 0, 0),
        KV_FIELD(WNDCLASSA, lpfnWndProc, 4, 8), KV_FIELD(WNDCLASSA, cbClsExtra, 8, 16),
        KV_FIELD(WNDCLASSA, cbWndExtra, 12, 20), KV_FIELD(WNDCLASSA, hInstance, 16, 24),
        KV_FIELD(WNDCLASSA, hIcon, 20, 32), KV_FIELD(WNDCLASSA, hCursor, 24, 40),
        KV_FIELD(WNDCLASSA, hbrBackground, 28, 48), KV_FIELD(WNDCLASSA, lpszMenuName, 32, 56),
        KV_FIELD(WNDCLASSA, lpszClassName, 36, 64), KV_SIZE(CREATESTRUCTA, 48, 80),
        KV_FIELD(CREATESTRUCTA, lpCreateParams, 0, 0), KV_FIELD(CREATESTRUCTA, hInstance, 4, 8),
        KV_FIELD(CREATESTRUCTA, hMenu, 8, 16), KV_FIELD(CREATESTRUCTA, hwndParent, 12, 24),
        KV_FIELD(CREATESTRUCTA, cy, 16, 32), KV_FIELD(CREATESTRUCTA, cx, 20, 36),
        KV_FIELD(CREATESTRUCTA, y, 24, 40), KV_FIELD(CREATESTRUCTA, x, 28, 44),
        KV_FIELD(CREATESTRUCTA, style, 32, 48), KV_FIELD(CREATESTRUCTA, lpszName, 36, 56),
        KV_FIELD(CREATESTRUCTA, lpszClass, 40, 64), KV_FIELD(CREATESTRUCTA, dwExStyle, 44, 72),
        KV_SIZE(SECURITY_ATTRIBUTES, 12, 24), KV_FIELD(SECURITY_ATTRIBUTES, nLength, 0, 0),
        KV_FIELD(SECURITY_ATTRIBUTES, lpSecurityDescriptor, 4, 8),
        KV_FIELD(SECURITY_ATTRIBUTES, bInheritHandle, 8, 16)),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
