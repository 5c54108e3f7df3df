// The control file's read, write and read-back: any bytes read and written give a file with no
// line longer than a read keeps, that reads back to settings which are then written again byte
// for byte.
#include "controlfile/TControlFile.h"
#include "tests/fuzz/FuzzFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The same value: -0 and 0 are (a file's "END=-0" is read back as the END=0 of no dynamics),
// and a NaN is its own.
bool SameValue(double a, double b) {
    return a == b || (a != a && b != b);
}

bool SameSettings(const TControlFile& a, const TControlFile& b) {
    return std::strcmp(a.m_szTitle, b.m_szTitle) == 0 && SameValue(a.m_dEnd, b.m_dEnd) &&
           a.m_nSteps == b.m_nSteps && a.m_nMaxit == b.m_nMaxit &&
           SameValue(a.m_dAlimit, b.m_dAlimit) && SameValue(a.m_dError, b.m_dError) &&
           SameValue(a.m_dTlimit, b.m_dTlimit) && SameValue(a.m_dHinit, b.m_dHinit) &&
           SameValue(a.m_dHmin, b.m_dHmin) && SameValue(a.m_dHmax, b.m_dHmax) &&
           SameValue(a.m_dKmax, b.m_dKmax) && a.m_nAnalysisType == b.m_nAnalysisType &&
           a.m_bShortForm == b.m_bShortForm;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = FuzzFolder("acf") + "/fuzz.acf";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
            std::abort();
    }
    TControlFile first(path.c_str(), nullptr);
    first.Read();
    first.Write();
    if (first.m_nWriteError != 0)
        std::abort();
    const std::string written = Bytes(path);
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 89 + 1) // with its CR
            std::abort();

    // What was written reads back to settings that are written the same from then on. (Only
    // the first rewrite may change the text: an analysis the format cannot tell from another,
    // such as dynamics with END=-0 and no steps, is written the way it reads back.)
    TControlFile second(path.c_str(), nullptr);
    second.Read();
    second.Write();
    const std::string rewritten = Bytes(path);
    TControlFile third(path.c_str(), nullptr);
    third.Read();
    third.Write();
    if (!SameSettings(second, third) || third.m_bTitleCut != 0 || Bytes(path) != rewritten)
        std::abort();
    return 0;
}
