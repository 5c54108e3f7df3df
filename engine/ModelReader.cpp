#include "engine/ModelReader.h"

#include "engine/Numbers.h"
#include "engine/SettingsCheck.h"
#include "platform/files/InputFile.h"
#include "platform/files/WholeFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

std::string Trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The text of KEY= in a line of items, if the line has it. Blanks may stand before the "=", as
// the shell's reader of the file allows, so that the run takes what the settings form shows.
bool ItemText(const std::string& line, const char* key, std::string& text) {
    const std::string upper = Upper(line);
    const size_t nKey = std::strlen(key);
    for (size_t at = upper.find(key); at != std::string::npos; at = upper.find(key, at + 1)) {
        if (at > 0 && std::isalpha(static_cast<unsigned char>(upper[at - 1])))
            continue;
        const size_t equals = upper.find_first_not_of(" \t", at + nKey);
        if (equals == std::string::npos || upper[equals] != '=')
            continue;
        const size_t start = equals + 1;
        const size_t stop = line.find(',', start);
        text =
            Trim(line.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        return true;
    }
    return false;
}

// The float setting KEY= of a line, checked as the settings form checks it. False when the line
// does not have it; false with the reason filled when it is refused.
bool RealItem(const std::string& line, const char* key, double& value, std::string& reason) {
    std::string text;
    if (!ItemText(line, key, text))
        return false;
    if (std::string why = RealSettingReason(text, value); !why.empty()) {
        reason = std::string(key) + " '" + text + "' is " + why;
        return false;
    }
    return true;
}

// The same for a whole-number setting.
bool CountItem(const std::string& line, const char* key, long& value, std::string& reason) {
    std::string text;
    if (!ItemText(line, key, text))
        return false;
    if (std::string why = CountSettingReason(text, value); !why.empty()) {
        reason = std::string(key) + " '" + text + "' is " + why;
        return false;
    }
    return true;
}

// The next line of the text from *pAt on, its line end dropped, as std::getline gives it: false
// once the text is used up.
bool NextLine(const std::string& text, size_t* pAt, std::string& line) {
    if (*pAt >= text.size())
        return false;
    const size_t end = text.find('\n', *pAt);
    const size_t stop = end == std::string::npos ? text.size() : end;
    line.assign(text, *pAt, stop - *pAt);
    *pAt = end == std::string::npos ? text.size() : end + 1;
    return true;
}

// Reads the whole file, which must be a regular file of at most nMaxBytes; false with the
// reason in the error.
bool ReadWhole(const std::string& path, const char* pszWhat, long long nMaxBytes, std::string& text,
               TAnalysisError& error) {
    const int nError = ReadInputFile(path, nMaxBytes, text);
    if (nError == 0)
        return true;
    if (nError > 0)
        error.reason =
            std::string("the ") + pszWhat + " cannot be read (" + std::strerror(nError) + ")";
    else
        error.reason =
            std::string("the ") + pszWhat + " is refused: " + InputErrorText(nError, nMaxBytes);
    return false;
}

// A word of a line: the characters from begin to end.
struct TWord {
    const char* begin = nullptr;
    const char* end = nullptr;
    std::string Text() const { return std::string(begin, end); }
    // True when the word is the keyword (given in capitals), in any case.
    bool Is(const char* keyword) const {
        const size_t n = std::strlen(keyword);
        if (static_cast<size_t>(end - begin) != n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::toupper(static_cast<unsigned char>(begin[i])) != keyword[i])
                return false;
        return true;
    }
};

// The blanks between a model line's words, as a stream in the "C" locale skips them.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first nMax words of the text from begin to end; returns how many there are, up to nMax.
int SplitWords(const char* begin, const char* end, TWord* words, int nMax) {
    int n = 0;
    const char* at = begin;
    while (n < nMax) {
        while (at != end && IsBlank(*at))
            ++at;
        if (at == end)
            break;
        words[n].begin = at;
        while (at != end && !IsBlank(*at))
            ++at;
        words[n++].end = at;
    }
    return n;
}

} // namespace

bool ReadRunSettings(const std::string& controlFile, TRunSettings& s, TAnalysisError& error) {
    error = TAnalysisError{controlFile, 0, ""};
    std::string text;
    if (!ReadWhole(controlFile, "control file", kMaxControlFileBytes, text, error))
        return false;
    std::string line;
    size_t at = 0;
    int number = 0;
    bool haveSimulate = false;
    while (NextLine(text, &at, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string upper = Upper(Trim(line));
        if (number == 1) {
            s.modelPath = Trim(line);
            continue;
        }
        // Lines 2 and 3 are free text, never commands, as the shell reads and writes the file.
        if (number <= 3)
            continue;
        if (upper == "STOP")
            break;
        double value = 0.0;
        long count = 0;
        std::string refused;
        auto refuse = [&](std::string reason) {
            // The form's texts are sentences; the error adds its own full stop.
            if (!reason.empty() && reason.back() == '.')
                reason.pop_back();
            error.nLine = number;
            error.reason = std::move(reason);
            return false;
        };
        // Settings lines and their continuations. Every setting is checked as the settings form
        // checks it; the tolerances the engine does not use too, so that the form takes the file.
        if (upper.rfind("EQUILIBRIUM/", 0) == 0 || upper.rfind("GSTIFF/", 0) == 0 ||
            upper.rfind(",", 0) == 0) {
            for (const char* key : {"ALIMIT", "TLIMIT", "KMAX"})
                if (!RealItem(line, key, value, refused) && !refused.empty())
                    return refuse(refused);
            // 0 keeps the engine's own ERROR, MAXIT and HMIN.
            if (RealItem(line, "ERROR", value, refused) && value > 0.0)
                s.dError = value;
            if (CountItem(line, "MAXIT", count, refused) && count >= 1)
                s.nMaxit = static_cast<int>(std::min(count, 1000000L));
            if (RealItem(line, "HINIT", value, refused))
                s.dHinit = value;
            if (RealItem(line, "HMIN", value, refused) && value > 0.0)
                s.dHmin = value;
            if (RealItem(line, "HMAX", value, refused))
                s.dHmax = value;
            if (!refused.empty())
                return refuse(refused);
            if (std::string reason = StepLimitsReason(s.dHmin, s.dHmax); !reason.empty())
                return refuse(reason);
        } else if (upper.rfind("SIMULATE/", 0) == 0) {
            const std::string what = Trim(upper.substr(9));
            if (what.rfind("STATICS", 0) == 0) {
                s.bStatics = true;
            } else if (what.rfind("DYNAMICS", 0) == 0) {
                s.bDynamics = true;
                if (!RealItem(line, "END", s.dEnd, refused))
                    return refuse(refused.empty() ? "DYNAMICS needs END= with a number of 0 or more"
                                                  : refused);
                if (!CountItem(line, "STEPS", count, refused))
                    return refuse(refused.empty()
                                      ? "DYNAMICS needs STEPS= with a whole number of 0 or more"
                                      : refused);
                // END and STEPS both 0: no dynamics, as the control file's reader has it.
                if (s.dEnd == 0.0 && count == 0) {
                    s.bDynamics = false;
                } else if (std::string reason = DynamicsSettingsReason(s.dEnd, count);
                           !reason.empty()) {
                    return refuse(reason);
                }
                s.nSteps = static_cast<int>(count);
            } else {
                error.nLine = number;
                error.reason = "this engine runs STATICS and DYNAMICS only, not '" +
                               Trim(line.substr(line.find('/') + 1)) + "'";
                return false;
            }
            haveSimulate = true;
        }
    }
    if (s.modelPath.empty()) {
        error.nLine = 1;
        error.reason = "the title line must name the model file";
        return false;
    }
    if (!haveSimulate || (!s.bStatics && !s.bDynamics)) {
        error.reason = "there is nothing to run: no SIMULATE/ STATICS line and no "
                       "SIMULATE/ DYNAMICS line with END and STEPS";
        return false;
    }
    if (!IsAbsolutePath(s.modelPath))
        s.modelPath = FolderOf(controlFile) + "/" + s.modelPath;
    return true;
}

bool ReadModel(const std::string& modelFile, TModel& model, TAnalysisError& error) {
    error = TAnalysisError{modelFile, 0, ""};
    std::string text;
    if (!ReadWhole(modelFile, "model file", kMaxModelFileBytes, text, error))
        return false;
    std::string line;
    size_t at = 0;
    int number = 0;
    bool inTable = false;
    bool haveMass = false;
    bool haveTable = false;
    auto fail = [&](const std::string& reason) {
        error.nLine = number;
        error.reason = reason;
        return false;
    };
    while (NextLine(text, &at, line)) {
        ++number;
        // The line's words, up to a comment: the first two, and whether there are more.
        const char* const lineStart = line.data();
        const char* const lineEnd = lineStart + line.size();
        const char* const contentEnd =
            static_cast<const char*>(std::memchr(line.data(), '#', line.size()));
        TWord words[3];
        const int nWords =
            SplitWords(line.data(), contentEnd != nullptr ? contentEnd : lineEnd, words, 3);
        if (nWords == 0) {
            // A line of blanks other than spaces, tabs and line ends has no word, but is no
            // empty line either.
            const char* const stop = contentEnd != nullptr ? contentEnd : lineEnd;
            if (std::all_of(lineStart, stop,
                            [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
                continue;
            return fail(inTable ? "a SPRING row needs a displacement and a force, as two numbers"
                                : "unknown keyword ''");
        }
        const bool hasExtra = nWords > 2;
        if (inTable) {
            if (words[0].Is("END")) {
                inTable = false;
                continue;
            }
            double x = 0.0, f = 0.0;
            if (nWords != 2 || !ParseNumber(words[0].begin, words[0].end, x) ||
                !ParseNumber(words[1].begin, words[1].end, f))
                return fail("a SPRING row needs a displacement and a force, as two numbers");
            // The row that breaks the order is the one to name.
            if (!model.table.empty() && !(x > model.table[model.table.size() - 2]))
                return fail("the SPRING displacements must increase from row to row; " +
                            words[0].Text() + " does not come after " +
                            FormatNumber(model.table[model.table.size() - 2]));
            model.table.push_back(x);
            model.table.push_back(f);
            continue;
        }
        const std::string first = words[0].Text();
        const std::string second = nWords > 1 ? words[1].Text() : std::string();
        const std::string keyword = Upper(first);
        double value = 0.0;
        if (keyword == "SPRING") {
            if (!second.empty())
                return fail("SPRING takes no value; its rows follow, up to END");
            if (haveTable)
                return fail("the model has a second SPRING table");
            inTable = true;
            haveTable = true;
            model.nTableLine = number;
            continue;
        }
        // A misspelt keyword is told as such, not as a keyword short of its number.
        static const char* const kValueKeywords[] = {"MASS", "DAMPING", "FORCE", "POSITION",
                                                     "VELOCITY"};
        if (std::find(std::begin(kValueKeywords), std::end(kValueKeywords), keyword) ==
            std::end(kValueKeywords))
            return fail("unknown keyword '" + first + "'");
        if (second.empty() || hasExtra || !ParseNumber(second, value))
            return fail(first + " needs one number");
        if (keyword == "MASS") {
            if (!(value > 0.0))
                return fail("MASS must be more than 0");
            model.dMass = value;
            haveMass = true;
        } else if (keyword == "DAMPING") {
            if (value < 0.0)
                return fail("DAMPING must not be negative");
            model.dDamping = value;
        } else if (keyword == "FORCE") {
            model.dForce = value;
        } else if (keyword == "POSITION") {
            model.dPosition = value;
        } else {
            model.dVelocity = value;
        }
    }
    if (inTable)
        return fail("the SPRING table has no END");
    if (!haveMass)
        return fail("the model gives no MASS");
    if (!haveTable)
        return fail("the model gives no SPRING table");
    if (model.table.size() < 8) {
        number = model.nTableLine;
        return fail("the SPRING table needs at least 4 rows");
    }
    return true;
}
