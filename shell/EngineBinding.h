// The shell's binding to the solver engine library.
#pragma once

#include "interfaces/SolverEngineApi.h"
#include "platform/win32/Win32.h"

// The engine library of the shell for a GetVersion word: KVES32.DLL on Win32s, otherwise
// KVSOLV32.DLL.
const char* ShellEngineLibraryName(DWORD dwVersion);

// The engine's entry points that one command calls. The command binds each by name as it
// starts, in its own order, and keeps none beyond its end; the first entry the engine lacks is
// the one the shell's box names.
class TEngineCommand {
public:
    // hEngine: the loaded engine library, or null; not owned.
    explicit TEngineCommand(HMODULE hEngine) : m_hEngine(hEngine) {}

    // The entry point of that name, or null without an engine or without the entry.
    template <class Proc> Proc Bind(const char* pszName) {
        Proc proc =
            m_hEngine != nullptr ? ProcCast<Proc>(GetProcAddress(m_hEngine, pszName)) : nullptr;
        if (proc == nullptr && m_pszMissing == nullptr)
            m_pszMissing = pszName;
        return proc;
    }
    // Binds GETSTRING, through which Text fetches the engine's texts.
    GETSTRING_PROC BindTexts() {
        m_pfnGetString = Bind<GETSTRING_PROC>(GETSTRING_NAME);
        return m_pfnGetString;
    }

    bool HasEngine() const { return m_hEngine != nullptr; }
    // True when the engine is loaded and every entry bound so far was found.
    bool Complete() const { return m_hEngine != nullptr && m_pszMissing == nullptr; }
    // The first entry bound that the engine lacks, or null.
    const char* MissingEntry() const { return m_pszMissing; }

    // The engine's text of a message number, asked for with nSize and always terminated within
    // the buffer. Empty when GETSTRING was not bound or is missing.
    void Text(int nMessage, char* pszText, int nBufferSize, int nSize) const;

private:
    HMODULE m_hEngine;
    const char* m_pszMissing = nullptr;
    GETSTRING_PROC m_pfnGetString = nullptr;
};
