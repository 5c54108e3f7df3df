// The control of the fake solver engine, a shared library that tests build under the engine's
// file name beside the test program. It records every call with its arguments and answers
// from the script the test sets. Reach it with GetProcAddress(engine, "FakeEngineControl").
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct TSpecifySimCall {
    HWND hOwner;
    int32_t* pAnalysisType;
    double* pZero;
    double* pEnd;
    int32_t* pSteps;
    char* pszBlank;
    int32_t* pZeroInt;
    int32_t nZero;
    int32_t* pRunAfter;
    double* pTolerances;
    int32_t* pMaxit;
    char* pszUnits;
    char* pszBlank2;
};

struct TFakeEngine {
    // Every call: "NAME" or "NAME(arguments)", in order. GETSTRING is kept apart.
    std::vector<std::string> calls;
    std::vector<int32_t> textsFetched;           // GETSTRING message numbers
    std::vector<int32_t> textSizes;              // and their sizes
    std::vector<int32_t> textsBeforeBatchStatus; // what GETSTRING gave before the last BATCHSTATUS
    std::vector<HWND> windows;                   // the window argument of each call that has one

    // GETSTRING: the text of a number; without one, "<number>".
    std::map<int32_t, std::string> texts;
    // GETSTRING fills the whole buffer with 'x' and leaves no terminator.
    bool bFillWithoutTerminator = false;

    int32_t nCanRun = 1;
    int32_t nRunParams = 1;
    int32_t nInteractive = 1; // written to *pInteractive
    int32_t nBatch1 = 7;
    int32_t nBatch2 = 9;
    int32_t nRunHandle = 5;
    std::function<int32_t(TSpecifySimCall&)> specifySim; // default: answers 0
    std::function<int32_t()> isBusy;                     // default: 0
    std::function<void()> onSubmitAnalysis;

    int32_t nBatchStart = 1; // BATCHSTART's answer; nonzero creates the batch window
    int32_t nBatchBusy = 0;  // the window's answer to 1125
    HWND hBatch = nullptr;   // the batch processor's window
    std::vector<UINT> batchMessages;

    void Reset() { *this = TFakeEngine(); }
    // The calls whose name starts with the prefix.
    int Count(const std::string& name) const {
        int n = 0;
        for (const auto& c : calls)
            n += c.rfind(name, 0) == 0;
        return n;
    }
};

typedef TFakeEngine*(WINAPI* FakeEngineControlProc)();
