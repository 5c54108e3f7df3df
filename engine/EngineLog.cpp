#include "engine/EngineLog.h"

#include <cstdio>

std::string LocalTimeText(std::time_t when, const char* pszFormat) {
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char text[64];
    return std::strftime(text, sizeof text, pszFormat, &local) > 0 ? text : "";
}

void AppendLogTo(const std::string& folder, const std::string& line) {
    const std::string stamp = LocalTimeText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
    const std::string path = folder + "/KVSOLV32.log";
    if (std::FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s %s\n", stamp.c_str(), line.c_str());
        std::fclose(f);
    }
}
