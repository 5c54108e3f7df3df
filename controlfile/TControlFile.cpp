#include "TControlFile.h"

#include "TString.h"
#include "platform/files/InputFile.h"
#include "platform/files/WholeFile.h"
#include "platform/numbers/CLocale.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The reader's keywords, in the order an item is tested against them.
enum TSetting { kAlimit, kError, kTlimit, kHinit, kHmin, kHmax, kKmax, kMaxit };
const char* const s_aszKeywords[] = {"ALIMIT", "ERROR", "TLIMIT", "HINIT",
                                     "HMIN",   "HMAX",  "KMAX",   "MAXIT"};

const char s_szStop[] = "STOP";
const char s_szEquilibrium[] = "EQUILIBRIUM";
const char s_szGstiff[] = "GSTIFF";
const char s_szStatics[] = "SIMULATE/ STATICS";
const char s_szDynamics[] = "SIMULATE/ DYNAMICS";

// A read takes at most this many characters; the rest of a longer line is the next line.
constexpr int kMaxLineChars = TControlFile::kReadLineChars;

bool BeginsWith(const char* line, const char* prefix) {
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

void CopyBounded(char* dest, std::size_t size, const char* src) {
    std::size_t n = std::strlen(src);
    if (n >= size)
        n = size - 1;
    std::memcpy(dest, src, n);
    dest[n] = '\0';
}

// Reads a control file as a text stream: CR LF and LF both end a line, and the stream is at
// its end once a read has met the end of the file, or has taken as many bytes as a control
// file may hold (a file that grew while it was read).
class TTextReader {
public:
    explicit TTextReader(std::FILE* file) : m_pFile(file) {}

    bool AtEnd() const { return m_bAtEnd; }
    bool TooLarge() const { return m_nBytes > kMaxControlFileBytes; }

    // Reads one line of at most kMaxLineChars characters into line (kMaxLineChars + 1 bytes)
    // and consumes its line end when it stops at one. Returns false when the line was longer,
    // its rest left for the next read.
    bool ReadLine(char* line) {
        bool whole = true;
        int n = 0;
        for (;;) {
            int c = Peek();
            if (c == EOF) {
                m_bAtEnd = true;
                break;
            }
            if (c == '\n') {
                Take();
                break;
            }
            if (n == kMaxLineChars) {
                whole = false;
                break;
            }
            line[n++] = static_cast<char>(Take());
        }
        line[n] = '\0';
        return whole;
    }

private:
    // One character with CR LF turned into LF, as a text-mode stream delivers it.
    int Raw() {
        int c = Byte();
        if (c != '\r')
            return c;
        int next = Byte();
        if (next == '\n')
            return '\n';
        if (next != EOF) {
            std::ungetc(next, m_pFile);
            --m_nBytes;
        }
        return '\r';
    }
    int Byte() {
        if (TooLarge())
            return EOF;
        const int c = std::getc(m_pFile);
        if (c != EOF)
            ++m_nBytes;
        return TooLarge() ? EOF : c;
    }
    int Peek() {
        if (m_nPending == kNone)
            m_nPending = Raw();
        return m_nPending;
    }
    int Take() {
        int c = Peek();
        m_nPending = kNone;
        return c;
    }

    static constexpr int kNone = -2;
    std::FILE* m_pFile;
    long long m_nBytes = 0;
    int m_nPending = kNone;
    bool m_bAtEnd = false;
};

// %g with six significant digits, its exponent written with a sign and at least three
// digits, as the control-file format has it: 1e-006, 1.23457e+006.
std::string FormatFloat(double v) {
    char text[64];
    CLocaleFormatDouble(text, sizeof text, "%g", v);
    std::string s(text);
    std::size_t e = s.find('e');
    if (e == std::string::npos || e + 2 > s.size())
        return s;
    std::size_t digits = e + 2; // after the sign
    std::size_t count = s.size() - digits;
    if (count < 3)
        s.insert(digits, 3 - count, '0');
    return s;
}

// atoi's number of the text, saturated to the int range; *pbOutOfRange is set when the text
// holds a number beyond it, which the file cannot then keep through a rewrite.
int ReadCount(const char* text, int* pbOutOfRange) {
    errno = 0;
    const long v = CLocaleAtol(text);
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN)
        *pbOutOfRange = 1;
    return CLocaleAtoi(text);
}

// KMAX is written as an integer, truncated toward zero; values beyond the int range
// saturate and a NaN is written as 0.
int TruncateToInt(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

std::string FormatInt(long v) {
    return std::to_string(v);
}

} // namespace

TControlFile::TControlFile(const char* path, HMODULE engine)
    : m_pInput(nullptr), m_pOutput(nullptr), m_dEnd(0.0), m_nSteps(0), m_nMaxit(0),
      m_dAlimit(3.1415926), m_dError(0.01), m_dTlimit(10.0), m_dHinit(0.05), m_dHmin(1.0e-6),
      m_dHmax(1.0), m_dKmax(3.0), m_nAnalysisType(-1), m_bShortForm(0), m_hEngine(engine),
      m_nWriteError(0), m_bWriteDamaged(0), m_nReadError(0), m_bTitleCut(0), m_nRefusal(0),
      m_pszOutOfRange(nullptr) {
    m_szTitle[0] = '\0';
    CopyBounded(m_szFileName, sizeof m_szFileName, path != nullptr ? path : "");
}

TControlFile::~TControlFile() = default;

// ---------------------------------------------------------------------------------------------
// Reading

int TControlFile::Read() {
    m_bShortForm = 1;
    m_nAnalysisType = -1;

    m_bTitleCut = 0;
    m_pszOutOfRange = nullptr;
    // Only a regular file of a bounded size is read: a device or a pipe would never end, or
    // never answer.
    m_nReadError = 0;
    m_pInput = OpenInputFile(m_szFileName, kMaxControlFileBytes, &m_nReadError);
    if (m_pInput == nullptr)
        return 1;
    TTextReader reader(m_pInput);
    char line[kMaxLineChars + 1];

    if (!reader.AtEnd()) {
        m_bTitleCut = reader.ReadLine(line) ? 0 : 1;
        CopyBounded(m_szTitle, sizeof m_szTitle, line);
    }
    for (int skipped = 0; skipped < 2; ++skipped)
        if (!reader.AtEnd())
            reader.ReadLine(line);

    while (!reader.AtEnd()) {
        reader.ReadLine(line);
        if (BeginsWith(line, s_szStop))
            break;
        if (line[0] == ',') {
            ParseSettingsLine(line);
        } else if (BeginsWith(line, s_szEquilibrium) || BeginsWith(line, s_szGstiff)) {
            ParseSettingsLine(line);
            m_bShortForm = 0;
        } else if (BeginsWith(line, s_szStatics)) {
            m_nAnalysisType = m_nAnalysisType == -1 ? 1 : 2;
        } else if (BeginsWith(line, s_szDynamics)) {
            ParseSimulateLine(line);
            if (m_dEnd == 0.0 && m_nSteps == 0)
                m_nAnalysisType = 0;
            else
                m_nAnalysisType = m_nAnalysisType == -1 ? 2 : 3;
        }
    }

    if (reader.TooLarge())
        m_nReadError = kInputTooLarge;
    std::fclose(m_pInput);
    m_pInput = nullptr;
    return 1;
}

int TControlFile::ReadWholeNumber(const char* text, const char* pszKeyword) {
    int bOutOfRange = 0;
    const int n = ReadCount(text, &bOutOfRange);
    if (bOutOfRange != 0 && m_pszOutOfRange == nullptr)
        m_pszOutOfRange = pszKeyword;
    return n;
}

// Drops everything up to and including the first "/" (when it is not the first character)
// and the one character after it.
static void DropCommandWord(TString& text) {
    int slash = text.Find("/");
    if (slash > 0)
        text.KeepRight(text.Length() - slash - 2);
}

int TControlFile::ParseSettingsLine(const char* line) {
    TString rest(line);
    DropCommandWord(rest);

    double* const apdFloats[] = {&m_dAlimit, &m_dError, &m_dTlimit, &m_dHinit,
                                 &m_dHmin,   &m_dHmax,  &m_dKmax};
    bool last = false;
    while (!last) {
        TString item(rest);
        int comma = rest.Find(",");
        if (comma >= 0) {
            item.KeepLeft(comma);
            rest.KeepRight(rest.Length() - comma - 1);
        } else {
            last = true;
        }
        TString value(item);
        int equals = item.Find("=");
        if (equals >= 0)
            value.KeepRight(item.Length() - equals - 1);

        for (int k = kAlimit; k <= kMaxit; ++k) {
            if (TString::IndexOf(item.Text(), s_aszKeywords[k]) < 0)
                continue;
            if (k == kMaxit)
                m_nMaxit = ReadWholeNumber(value.Text(), "MAXIT");
            else
                *apdFloats[k] = CLocaleAtof(value.Text());
            break;
        }
    }
    return 1;
}

int TControlFile::ParseSimulateLine(const char* line) {
    TString text(line);
    DropCommandWord(text);

    TString end(text);
    int equals = end.Find("=");
    if (equals > 0)
        end.KeepRight(end.Length() - equals - 1);
    int comma = end.Find(",");
    if (comma > 0)
        end.KeepLeft(comma);
    m_dEnd = CLocaleAtof(end.Text());

    TString steps(text);
    int lastEquals = steps.FindLast("=");
    if (lastEquals >= 0)
        steps.KeepRight(steps.Length() - lastEquals - 1);
    m_nSteps = ReadWholeNumber(steps.Text(), "STEPS");
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Writing

// The analyses, as the reader gives their codes: the same lines in the full and the short form,
// so that a file read and written again keeps its analysis type, END and STEPS.
static std::string SimulateLines(const TControlFile& f, const std::string& eol) {
    const std::string dynamics =
        "DYNAMICS, END=" + FormatFloat(f.m_dEnd) + ", STEPS=" + FormatInt(f.m_nSteps);
    std::string text = "SIMULATE/ ";
    switch (f.m_nAnalysisType) {
    case 0:
        text += "DYNAMICS, END=0, STEPS=0";
        break;
    case 1:
        text += "STATICS";
        break;
    case 2:
        text += dynamics;
        break;
    case 3:
        text += "STATICS" + eol + "SIMULATE/ " + dynamics;
        break;
    default:
        break;
    }
    return text + eol;
}

// A settings line as the reader takes it back: one longer than a read keeps is broken before a
// comma into continuation lines, each beginning with the ", " the reader knows them by.
static std::string SettingsLines(const std::string& line, const std::string& eol) {
    if (line.size() <= static_cast<std::size_t>(kMaxLineChars))
        return line + eol;
    std::string text;
    std::string current;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t comma = line.find(',', start + 1);
        if (comma == std::string::npos)
            comma = line.size();
        const std::string item = line.substr(start, comma - start); // from its comma on
        if (!current.empty() &&
            current.size() + item.size() > static_cast<std::size_t>(kMaxLineChars)) {
            text += current + eol;
            current.clear();
        }
        current += item;
        start = comma;
    }
    return text + current + eol;
}

static std::string ComposeFile(const TControlFile& f) {
    const std::string eol = "\r\n";
    std::string text = std::string(f.m_szTitle) + eol + eol + eol;
    // The full form carries the settings lines; the short form has none.
    if (f.m_bShortForm == 0) {
        if (f.m_nAnalysisType == 1 || f.m_nAnalysisType == 3)
            text += SettingsLines("EQUILIBRIUM/ ALIMIT=" + FormatFloat(f.m_dAlimit) + ", ERROR=" +
                                      FormatFloat(f.m_dError) + ", MAXIT=" + FormatInt(f.m_nMaxit) +
                                      ", TLIMIT=" + FormatFloat(f.m_dTlimit),
                                  eol);
        if (f.m_nAnalysisType != 1)
            text += SettingsLines(
                "GSTIFF/ ERROR=" + FormatFloat(f.m_dError) + ", HINIT=" + FormatFloat(f.m_dHinit) +
                    ", HMAX=" + FormatFloat(f.m_dHmax) + ", HMIN=" + FormatFloat(f.m_dHmin) +
                    ", KMAX=" + FormatInt(TruncateToInt(f.m_dKmax)) +
                    ", MAXIT=" + FormatInt(f.m_nMaxit),
                eol);
    }
    return text + SimulateLines(f, eol) + "STOP" + eol;
}

int TControlFile::Write() {
    // The new text replaces the file only once it is written whole, so a full disk or a crash
    // never leaves a half-written control file.
    bool bDamaged = false;
    m_nWriteError = ReplaceFileWhole(m_szFileName, ComposeFile(*this), &bDamaged);
    m_bWriteDamaged = bDamaged ? 1 : 0;
    return 1;
}

std::string TControlFile::ReadErrorText() const {
    return m_nReadError == 0 ? std::string() : InputErrorText(m_nReadError, kMaxControlFileBytes);
}

const char* TControlFile::WriteErrorText() const {
    return m_nWriteError == 0 ? "" : std::strerror(m_nWriteError);
}
