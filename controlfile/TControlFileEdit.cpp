// One parameter edit through the engine's settings dialog.
#include "controlfile/TControlFile.h"

#include "interfaces/SolverEngineApi.h"

#include <cerrno>
#include <cstddef>

// The engine receives the address of m_dAlimit as the first of seven adjacent doubles.
static_assert(offsetof(TControlFile, m_dError) == offsetof(TControlFile, m_dAlimit) + 8);
static_assert(offsetof(TControlFile, m_dTlimit) == offsetof(TControlFile, m_dAlimit) + 16);
static_assert(offsetof(TControlFile, m_dHinit) == offsetof(TControlFile, m_dAlimit) + 24);
static_assert(offsetof(TControlFile, m_dHmin) == offsetof(TControlFile, m_dAlimit) + 32);
static_assert(offsetof(TControlFile, m_dHmax) == offsetof(TControlFile, m_dAlimit) + 40);
static_assert(offsetof(TControlFile, m_dKmax) == offsetof(TControlFile, m_dAlimit) + 48);

void TControlFile::EditParameters(HWND owner, int* pRunAfter) {
    auto pfnSpecifySim =
        m_hEngine != nullptr
            ? ProcCast<KVSPECIFYSIM_PROC>(GetProcAddress(m_hEngine, KVSPECIFYSIM_NAME))
            : nullptr;
    Read();
    m_nRefusal = kNotRefused;
    if (m_nReadError != 0 && m_nReadError != ENOENT)
        m_nRefusal = kUnreadable;
    else if (m_bTitleCut != 0)
        m_nRefusal = kTitleTooLong;
    else if (m_pszOutOfRange != nullptr)
        m_nRefusal = kValueOutOfRange;
    if (m_nRefusal != kNotRefused)
        return;

    double dZero = 0.0;
    int32_t nZero = 0;
    char szUnits[80] = "rads";
    char szBlank[80] = " ";
    char szBlank2[80] = " ";

    // The caller says when the dialog is missing; here it must only not be called.
    if (pfnSpecifySim == nullptr)
        return;
    if (pfnSpecifySim(owner, &m_nAnalysisType, &dZero, &m_dEnd, &m_nSteps, szBlank, &nZero, 0,
                      pRunAfter, &m_dAlimit, &m_nMaxit, szUnits, szBlank2) != 0)
        Write();
}
