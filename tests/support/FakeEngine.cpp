// The fake solver engine for the shell's tests: every entry point the shell binds by name.
#include "tests/support/FakeEngine.h"

#include "interfaces/SolverEngineApi.h"

#include <algorithm>
#include <cstring>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

TFakeEngine& Fake() {
    // Lives as long as the library stays loaded.
    static TFakeEngine s_fake;
    return s_fake;
}

const char s_szBatchClass[] = "FakeBatchProcessor";
HWND s_hBatchWindow = nullptr;

// An unloaded library must leave no window procedure behind.
struct TUnload {
    ~TUnload() {
        if (s_hBatchWindow != nullptr && IsWindow(s_hBatchWindow))
            DestroyWindow(s_hBatchWindow);
        UnregisterClassA(s_szBatchClass, nullptr);
    }
} s_unload;

void Record(const std::string& call, HWND window = nullptr) {
    Fake().calls.push_back(call);
    if (window != nullptr)
        Fake().windows.push_back(window);
}

LRESULT CALLBACK BatchWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER) {
        Fake().batchMessages.push_back(message);
        return message == WM_BATCH_BUSY ? Fake().nBatchBusy : 0;
    }
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

} // namespace

FAKE_API TFakeEngine* WINAPI FakeEngineControl() {
    return &Fake();
}

FAKE_API int32_t WINAPI GETSTRING(int32_t nMessage, char* pszText, int32_t nSize) {
    Fake().textsFetched.push_back(nMessage);
    Fake().textSizes.push_back(nSize);
    if (Fake().bFillWithoutTerminator) {
        std::memset(pszText, 'x', static_cast<size_t>(nSize));
        return 1;
    }
    auto it = Fake().texts.find(nMessage);
    if (it != Fake().texts.end())
        std::snprintf(pszText, static_cast<size_t>(nSize), "%s", it->second.c_str());
    else
        std::snprintf(pszText, static_cast<size_t>(nSize), "<%d>", nMessage);
    return 1;
}

FAKE_API int32_t WINAPI SOLDISPLAYSPLASHDLG(HWND hWindow) {
    Record("SOLDISPLAYSPLASHDLG", hWindow);
    return 1;
}

FAKE_API int32_t WINAPI SOLDISPLAYABOUTBOX(HWND hWindow) {
    Record("SOLDISPLAYABOUTBOX", hWindow);
    return 1;
}

FAKE_API int32_t WINAPI ISSOLVERBUSY() {
    Record("ISSOLVERBUSY");
    return Fake().isBusy ? Fake().isBusy() : 0;
}

FAKE_API int32_t WINAPI CANSOLVERRUN(HWND hWindow) {
    Record("CANSOLVERRUN", hWindow);
    return Fake().nCanRun;
}

FAKE_API int32_t WINAPI KVGETRUNPARAMS(HWND hWindow, int32_t* pInteractive, int32_t* pBatch1,
                                       int32_t* pBatch2) {
    Record("KVGETRUNPARAMS(" + std::to_string(*pInteractive) + ")", hWindow);
    *pInteractive = Fake().nInteractive;
    *pBatch1 = Fake().nBatch1;
    *pBatch2 = Fake().nBatch2;
    return Fake().nRunParams;
}

FAKE_API int32_t WINAPI SUBMITBATCH(int32_t nBatch1, int32_t nBatch2, const char* pszFile,
                                    HWND hWindow) {
    Record("SUBMITBATCH(" + std::to_string(nBatch1) + "," + std::to_string(nBatch2) + "," +
               pszFile + ")",
           hWindow);
    return 1;
}

FAKE_API int32_t WINAPI REGISTERKV(HWND hWindow, int32_t a, int32_t b, int32_t c) {
    Record("REGISTERKV(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
               ")",
           hWindow);
    return Fake().nRunHandle;
}

FAKE_API int32_t WINAPI SUBMITANALYSIS(int32_t nRun, const char* pszFile) {
    Record("SUBMITANALYSIS(" + std::to_string(nRun) + "," + pszFile + ")");
    if (Fake().onSubmitAnalysis)
        Fake().onSubmitAnalysis();
    return 1;
}

FAKE_API int32_t WINAPI TERMINATEKV(int32_t nRun) {
    Record("TERMINATEKV(" + std::to_string(nRun) + ")");
    return 1;
}

FAKE_API int32_t WINAPI KVSPECIFYSIM(HWND hOwner, int32_t* pAnalysisType, double* pZero,
                                     double* pEnd, int32_t* pSteps, char* pszBlank,
                                     int32_t* pZeroInt, int32_t nZero, int32_t* pRunAfter,
                                     double* pTolerances, int32_t* pMaxit, char* pszUnits,
                                     char* pszBlank2) {
    Record("KVSPECIFYSIM", hOwner);
    TSpecifySimCall call{hOwner, pAnalysisType, pZero,       pEnd,   pSteps,   pszBlank, pZeroInt,
                         nZero,  pRunAfter,     pTolerances, pMaxit, pszUnits, pszBlank2};
    return Fake().specifySim ? Fake().specifySim(call) : 0;
}

FAKE_API HWND WINAPI BATCHSTATUS() {
    Record("BATCHSTATUS");
    Fake().textsBeforeBatchStatus = Fake().textsFetched;
    return Fake().hBatch != nullptr && IsWindow(Fake().hBatch) ? Fake().hBatch : nullptr;
}

FAKE_API int32_t WINAPI BATCHSTART(HWND hWindow) {
    Record("BATCHSTART", hWindow);
    if (Fake().nBatchStart == 0)
        return 0;
    static bool s_bRegistered = false;
    if (!s_bRegistered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = BatchWindowProc;
        wc.lpszClassName = s_szBatchClass;
        s_bRegistered = RegisterClassA(&wc) != 0;
    }
    Fake().hBatch =
        CreateWindowExA(0, s_szBatchClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    s_hBatchWindow = Fake().hBatch;
    return Fake().nBatchStart;
}

FAKE_API int32_t WINAPI LOGMESSAGE(int32_t nFirst, int32_t nSecond) {
    Record("LOGMESSAGE(" + std::to_string(nFirst) + "," + std::to_string(nSecond) + ")");
    return 1;
}
