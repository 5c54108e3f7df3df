#include "engine/Analysis.h"

#include "platform/win32/Win32.h"
#include "interfaces/UserSubroutineApi.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <locale.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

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

// The value of KEY= in a line of items, if the line has it.
bool ItemValue(const std::string& line, const char* key, double& value) {
    std::string upper = Upper(line);
    std::string needle = std::string(key) + "=";
    size_t at = upper.find(needle);
    while (at != std::string::npos && at > 0 &&
           std::isalpha(static_cast<unsigned char>(upper[at - 1])))
        at = upper.find(needle, at + 1);
    if (at == std::string::npos)
        return false;
    size_t start = at + needle.size();
    size_t stop = line.find(',', start);
    return ParseNumber(
        Trim(line.substr(start, stop == std::string::npos ? std::string::npos : stop - start)),
        value);
}

std::string Format(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    // Results are written in the "C" locale.
    for (char* p = text; *p; ++p)
        if (*p == ',')
            *p = '.';
    return text;
}

// The spring through KVUSER: one fit, then evaluations.
class TSpring {
public:
    ~TSpring() {
        if (m_hUser != nullptr)
            FreeLibrary(m_hUser);
    }
    bool Fit(std::vector<double>& table, std::string& reason) {
        m_hUser = LoadLibraryA(KVUSER_LIBRARY_NAME);
        if (m_hUser == nullptr) {
            reason = "the user-subroutine library KVUSER.DLL could not be loaded";
            return false;
        }
        m_pfnUser = ProcCast<USER_PROC>(GetProcAddress(m_hUser, USER_NAME));
        if (m_pfnUser == nullptr) {
            reason = "KVUSER.DLL has no entry point USER";
            return false;
        }
        double value = 0.0;
        if (m_pfnUser(-1, table[0], table.data(), static_cast<int32_t>(table.size()), 0, 1,
                      &value) != 1) {
            reason = "USER refused the spring table (its displacements must increase strictly "
                     "and it needs at least 4 pairs)";
            return false;
        }
        return true;
    }
    // The spring force at x (derivative 0) or its stiffness (derivative 1).
    double At(double x, int32_t derivative) const {
        double value = 0.0;
        double none[4] = {0, 0, 0, 0};
        m_pfnUser(-1, x, none, 4, derivative, 0, &value);
        return value;
    }

private:
    HMODULE m_hUser = nullptr;
    USER_PROC m_pfnUser = nullptr;
};

struct TRow {
    const char* analysis;
    double t, x, v, a, f;
};

bool Statics(const TModel& model, const TRunSettings& s, const TSpring& spring, double& x,
             int& iterations, std::string& reason) {
    x = model.dPosition;
    for (iterations = 1; iterations <= s.nMaxit; ++iterations) {
        const double residual = spring.At(x, 0) - model.dForce;
        const double stiffness = spring.At(x, 1);
        if (stiffness == 0.0 || !std::isfinite(stiffness)) {
            reason = "statics: the spring has no stiffness at displacement " + Format(x);
            return false;
        }
        const double step = residual / stiffness;
        x -= step;
        if (std::fabs(step) <= s.dError * std::max(1.0, std::fabs(x)) &&
            std::fabs(spring.At(x, 0) - model.dForce) <=
                s.dError * std::max(1.0, std::fabs(model.dForce)))
            return true;
    }
    reason = "statics: no equilibrium within MAXIT=" + std::to_string(s.nMaxit) +
             " iterations of ERROR=" + Format(s.dError);
    return false;
}

// The state derivative of m x'' + c x' + s(x) = F.
void Derivative(const TModel& m, const TSpring& spring, const double y[2], double dy[2]) {
    dy[0] = y[1];
    dy[1] = (m.dForce - m.dDamping * y[1] - spring.At(y[0], 0)) / m.dMass;
}

// Dormand-Prince 5(4): one step of size h from y; y5 the fifth-order result, err the estimate.
void DormandPrinceStep(const TModel& m, const TSpring& spring, const double y[2], double h,
                       double y5[2], double& err) {
    static const double a21 = 1.0 / 5, a31 = 3.0 / 40, a32 = 9.0 / 40, a41 = 44.0 / 45,
                        a42 = -56.0 / 15, a43 = 32.0 / 9, a51 = 19372.0 / 6561,
                        a52 = -25360.0 / 2187, a53 = 64448.0 / 6561, a54 = -212.0 / 729,
                        a61 = 9017.0 / 3168, a62 = -355.0 / 33, a63 = 46732.0 / 5247,
                        a64 = 49.0 / 176, a65 = -5103.0 / 18656, b1 = 35.0 / 384, b3 = 500.0 / 1113,
                        b4 = 125.0 / 192, b5 = -2187.0 / 6784, b6 = 11.0 / 84, e1 = 71.0 / 57600,
                        e3 = -71.0 / 16695, e4 = 71.0 / 1920, e5 = -17253.0 / 339200,
                        e6 = 22.0 / 525, e7 = -1.0 / 40;
    double k1[2], k2[2], k3[2], k4[2], k5[2], k6[2], k7[2], t[2];
    Derivative(m, spring, y, k1);
    for (int i = 0; i < 2; ++i)
        t[i] = y[i] + h * a21 * k1[i];
    Derivative(m, spring, t, k2);
    for (int i = 0; i < 2; ++i)
        t[i] = y[i] + h * (a31 * k1[i] + a32 * k2[i]);
    Derivative(m, spring, t, k3);
    for (int i = 0; i < 2; ++i)
        t[i] = y[i] + h * (a41 * k1[i] + a42 * k2[i] + a43 * k3[i]);
    Derivative(m, spring, t, k4);
    for (int i = 0; i < 2; ++i)
        t[i] = y[i] + h * (a51 * k1[i] + a52 * k2[i] + a53 * k3[i] + a54 * k4[i]);
    Derivative(m, spring, t, k5);
    for (int i = 0; i < 2; ++i)
        t[i] = y[i] + h * (a61 * k1[i] + a62 * k2[i] + a63 * k3[i] + a64 * k4[i] + a65 * k5[i]);
    Derivative(m, spring, t, k6);
    for (int i = 0; i < 2; ++i)
        y5[i] = y[i] + h * (b1 * k1[i] + b3 * k3[i] + b4 * k4[i] + b5 * k5[i] + b6 * k6[i]);
    Derivative(m, spring, y5, k7);
    err = 0.0;
    for (int i = 0; i < 2; ++i) {
        const double e =
            h * (e1 * k1[i] + e3 * k3[i] + e4 * k4[i] + e5 * k5[i] + e6 * k6[i] + e7 * k7[i]);
        const double scale = 1.0 + std::max(std::fabs(y[i]), std::fabs(y5[i]));
        err = std::max(err, std::fabs(e) / scale);
    }
}

bool Dynamics(const TModel& model, const TRunSettings& s, const TSpring& spring, double x0,
              std::vector<TRow>& rows, std::string& reason, const std::atomic<bool>* pAbort) {
    if (s.nSteps <= 0 || !(s.dEnd > 0.0)) {
        reason = "dynamics needs END > 0 and STEPS > 0";
        return false;
    }
    const double interval = s.dEnd / s.nSteps;
    const double hmax = s.dHmax > 0.0 ? std::min(s.dHmax, interval) : interval;
    const double hmin = std::min(s.dHmin, hmax);
    double h = s.dHinit > 0.0 ? std::clamp(s.dHinit, hmin, hmax) : hmax / 10.0;
    double y[2] = {x0, model.dVelocity};
    auto row = [&](double t) {
        double dy[2];
        Derivative(model, spring, y, dy);
        rows.push_back(TRow{"dynamics", t, y[0], y[1], dy[1], spring.At(y[0], 0)});
    };
    double t = 0.0;
    row(t);
    for (int step = 1; step <= s.nSteps; ++step) {
        const double target = step == s.nSteps ? s.dEnd : interval * step;
        while (t < target) {
            if (pAbort != nullptr && pAbort->load()) {
                reason = "aborted";
                return false;
            }
            const double hStep = std::min(h, target - t);
            const bool reachesTarget = hStep >= target - t;
            double y5[2];
            double err = 0.0;
            DormandPrinceStep(model, spring, y, hStep, y5, err);
            const bool accepted = err <= s.dError;
            if (accepted) {
                y[0] = y5[0];
                y[1] = y5[1];
                t = reachesTarget ? target : t + hStep;
            } else if (hStep <= hmin) {
                reason = "dynamics stopped at time " + Format(t) +
                         ": meeting ERROR=" + Format(s.dError) +
                         " needs a step below HMIN=" + Format(s.dHmin);
                return false;
            }
            // The usual controller of a fifth-order pair, kept within [HMIN, HMAX]. A step cut
            // short to land on an output time says nothing about the step size.
            if (!(accepted && reachesTarget)) {
                const double factor =
                    err > 0.0 ? std::clamp(0.9 * std::pow(s.dError / err, 0.2), 0.2, 5.0) : 5.0;
                h = std::clamp(hStep * factor, hmin, hmax);
            }
        }
        row(target);
    }
    return true;
}

} // namespace

bool ParseNumber(const std::string& text, double& value) {
    static locale_t s_c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = strtod_l(begin, &end, s_c);
    if (end == begin || errno == ERANGE || !std::isfinite(value))
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r')
        ++end;
    return *end == '\0';
}

std::string TAnalysisError::Text() const {
    std::string text = file;
    if (nLine > 0)
        text += ", line " + std::to_string(nLine);
    return text + ": " + reason + ".";
}

bool ReadRunSettings(const std::string& controlFile, TRunSettings& s, TAnalysisError& error) {
    error = TAnalysisError{controlFile, 0, ""};
    std::ifstream in(controlFile, std::ios::binary);
    if (!in) {
        error.reason =
            std::string("the control file cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    std::string line;
    int number = 0;
    bool haveSimulate = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string upper = Upper(Trim(line));
        if (number == 1) {
            s.modelPath = Trim(line);
            continue;
        }
        if (upper == "STOP")
            break;
        double value = 0.0;
        if (upper.rfind("EQUILIBRIUM/", 0) == 0 || upper.rfind("GSTIFF/", 0) == 0) {
            if (ItemValue(line, "ERROR", value) && value > 0.0)
                s.dError = value;
            if (ItemValue(line, "MAXIT", value) && value >= 1.0)
                s.nMaxit = static_cast<int>(std::min(value, 1e6));
            if (ItemValue(line, "HINIT", value))
                s.dHinit = value;
            if (ItemValue(line, "HMIN", value) && value > 0.0)
                s.dHmin = value;
            if (ItemValue(line, "HMAX", value))
                s.dHmax = value;
        } else if (upper.rfind("SIMULATE/", 0) == 0) {
            const std::string what = Trim(upper.substr(9));
            if (what.rfind("STATICS", 0) == 0) {
                s.bStatics = true;
            } else if (what.rfind("DYNAMICS", 0) == 0) {
                s.bDynamics = true;
                if (!ItemValue(line, "END", s.dEnd) || s.dEnd < 0.0) {
                    error.nLine = number;
                    error.reason = "DYNAMICS needs END= with a number of 0 or more";
                    return false;
                }
                double steps = 0.0;
                if (!ItemValue(line, "STEPS", steps) || steps < 0.0 || steps > 1e7 ||
                    steps != std::floor(steps)) {
                    error.nLine = number;
                    error.reason = "DYNAMICS needs STEPS= with a whole number of 0 or more";
                    return false;
                }
                s.nSteps = static_cast<int>(steps);
                if (s.dEnd == 0.0 && s.nSteps == 0)
                    s.bDynamics = false;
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
    if (s.modelPath[0] != '/')
        s.modelPath = FolderOf(controlFile) + "/" + s.modelPath;
    return true;
}

bool ReadModel(const std::string& modelFile, TModel& model, TAnalysisError& error) {
    error = TAnalysisError{modelFile, 0, ""};
    std::ifstream in(modelFile, std::ios::binary);
    if (!in) {
        error.reason = std::string("the model file cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    std::string line;
    int number = 0;
    bool inTable = false;
    bool haveMass = false;
    bool haveTable = false;
    auto fail = [&](const std::string& reason) {
        error.nLine = number;
        error.reason = reason;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::string text = Trim(line.substr(0, line.find('#')));
        if (text.empty())
            continue;
        std::istringstream words(text);
        std::string first, second, extra;
        words >> first >> second;
        const bool hasExtra = static_cast<bool>(words >> extra);
        const std::string keyword = Upper(first);
        if (inTable) {
            if (keyword == "END") {
                inTable = false;
                continue;
            }
            double x = 0.0, f = 0.0;
            if (second.empty() || hasExtra || !ParseNumber(first, x) || !ParseNumber(second, f))
                return fail("a SPRING row needs a displacement and a force, as two numbers");
            model.table.push_back(x);
            model.table.push_back(f);
            continue;
        }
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
        } else if (keyword == "VELOCITY") {
            model.dVelocity = value;
        } else {
            return fail("unknown keyword '" + first + "'");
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

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ResultsPath(const std::string& controlFile) {
    size_t slash = controlFile.find_last_of('/');
    size_t dot = controlFile.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return controlFile.substr(0, dot) + ".csv";
    return controlFile + ".csv";
}

bool RunAnalysis(const std::string& controlFile, std::string& results, TAnalysisError& error,
                 const std::atomic<bool>* pAbort) {
    TRunSettings settings;
    if (!ReadRunSettings(controlFile, settings, error))
        return false;
    TModel model;
    if (!ReadModel(settings.modelPath, model, error))
        return false;

    TSpring spring;
    std::string reason;
    if (!spring.Fit(model.table, reason)) {
        error = TAnalysisError{settings.modelPath, model.nTableLine, reason};
        return false;
    }

    std::vector<TRow> rows;
    double x = model.dPosition;
    if (settings.bStatics) {
        int iterations = 0;
        if (!Statics(model, settings, spring, x, iterations, reason)) {
            error = TAnalysisError{controlFile, 0, reason};
            return false;
        }
        rows.push_back(TRow{"statics", 0.0, x, 0.0, 0.0, spring.At(x, 0)});
    }
    // Statics then dynamics: the motion starts from the equilibrium found.
    if (settings.bDynamics && !Dynamics(model, settings, spring, x, rows, reason, pAbort)) {
        error = TAnalysisError{controlFile, 0, reason};
        return false;
    }

    results = "analysis,time,displacement,velocity,acceleration,spring_force\r\n";
    for (const TRow& r : rows)
        results += std::string(r.analysis) + "," + Format(r.t) + "," + Format(r.x) + "," +
                   Format(r.v) + "," + Format(r.a) + "," + Format(r.f) + "\r\n";
    return true;
}

bool WriteWhole(const std::string& path, const std::string& text, std::string& reason) {
    std::string temp = path + ".partial-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    fchmod(fd, 0644);
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            reason = std::strerror(errno);
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        reason = std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}
