#include "engine/EngineLog.h"

#include <cstdio>
#include <ctime>

void AppendLogTo(const std::string& folder, const std::string& line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string path = folder + "/KVSOLV32.log";
    if (std::FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s %s\n", stamp, line.c_str());
        std::fclose(f);
    }
}
