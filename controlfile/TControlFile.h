// TControlFile: the analysis settings of one analysis control file (.acf).
//
// Read picks the settings commands out of the file; Write regenerates the file whole from the
// fields; EditParameters runs one edit through the engine's settings dialog. The fields are
// public and in this order because the engine receives their addresses: the seven floats from
// m_dAlimit to m_dKmax (the tolerance block) must stay adjacent and in this order.
#pragma once

#include "platform/win32/Win32.h"

#include <cstdio>
#include <string>

class TControlFile {
public:
    // path: at most 254 characters are kept. engine: not owned, only used to look up the
    // engine's settings dialog.
    TControlFile(const char* path, HMODULE engine);
    ~TControlFile();
    TControlFile(const TControlFile&) = delete;
    TControlFile& operator=(const TControlFile&) = delete;

    // Fills the fields from the file. Resets only the analysis type (-1) and the form flag
    // (1); a setting the file does not carry keeps its value. A file that cannot be opened, or
    // that is refused (not a regular file, or larger than any control file), leaves everything
    // else untouched, and m_nReadError says why. Returns 1.
    int Read();
    // Regenerates the file from the fields, in the full form or the short one. The new text
    // replaces the file only once it is written whole; a file that cannot be written keeps
    // its old contents and m_nWriteError says why (m_bWriteDamaged: the old contents could
    // not be kept either, which only a file written in place can meet). Returns 1.
    int Write();
    // Reads the file, hands the settings to the engine's KVSPECIFYSIM (owner window first, the
    // run-after flag ninth), and writes the file back when the engine answers nonzero. A file
    // that a rewrite would damage is not edited at all: m_nRefusal says why.
    void EditParameters(HWND owner, int* pRunAfter);

    // The characters of a line that one read keeps; the rest is the next line.
    static constexpr int kReadLineChars = 89;

    // Why EditParameters left the file alone before the dialog.
    enum TRefusal {
        kNotRefused = 0,
        kUnreadable = 1,   // the file exists but could not be read (m_nReadError says why)
        kTitleTooLong = 2, // its title line is longer than a read keeps, so a rewrite would cut it
        kValueOutOfRange = 3 // a whole number (m_pszOutOfRange names it) is beyond the int range,
                             // so a rewrite would change it
    };

    // Items of an EQUILIBRIUM, GSTIFF or continuation line. Returns 1.
    int ParseSettingsLine(const char* line);
    // END and STEPS of a "SIMULATE/ DYNAMICS" line. Returns 1.
    int ParseSimulateLine(const char* line);

    // The reason the last Read could not read the file; empty when it could.
    std::string ReadErrorText() const;
    // The reason the last Write failed, as a text of the system; empty when it succeeded.
    const char* WriteErrorText() const;

    std::FILE* m_pInput;
    std::FILE* m_pOutput;
    char m_szTitle[255];
    char m_szFileName[255];
    double m_dEnd;
    int m_nSteps;
    int m_nMaxit;
    double m_dAlimit;
    double m_dError;
    double m_dTlimit;
    double m_dHinit;
    double m_dHmin;
    double m_dHmax;
    double m_dKmax;
    int m_nAnalysisType;
    int m_bShortForm;
    HMODULE m_hEngine;
    // errno of the last failed Write, 0 after a successful one.
    int m_nWriteError;
    // Set when the last Write failed in place and could not put the old text back either.
    int m_bWriteDamaged;
    // errno of the last Read that could not open the file (ENOENT: there is none), or the
    // refusal of InputFile.h (not a regular file, too large), else 0.
    int m_nReadError;
    // Set by Read when the title line was longer than it keeps.
    int m_bTitleCut;
    // What EditParameters refused, a TRefusal.
    int m_nRefusal;
    // Set by Read to the keyword (STEPS or MAXIT) of the first whole number it met beyond the
    // int range, which it holds saturated; null when there was none.
    const char* m_pszOutOfRange;

private:
    // atoi's number of the text, saturated, noting the keyword when it is out of range.
    int ReadWholeNumber(const char* text, const char* pszKeyword);
};
