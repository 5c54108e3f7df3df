#include "engine/BatchHost.h"

#include "platform/files/WholeFile.h"

#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

std::string ProcessorHostRecord(const std::string& stateFolder) {
    return stateFolder + "/kvbatch.host";
}

std::string ThisHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "an unnamed host";
    return name;
}

std::string TProcessorHost::Text() const {
    return "host " + host + " (process " + std::to_string(nPid) + ")";
}

bool ReadProcessorHost(const std::string& record, TProcessorHost& where) {
    std::ifstream in(record);
    std::string host;
    long long nPid = 0;
    if (!(in >> host >> nPid) || host.empty() || nPid <= 0)
        return false;
    struct stat st;
    if (stat(record.c_str(), &st) != 0)
        return false;
    where.host = host;
    where.nPid = nPid;
    const long long age = static_cast<long long>(std::time(nullptr)) - st.st_mtime;
    where.nAge = age < 0 ? 0 : age;
    return true;
}

int RecordProcessorHost(const std::string& record) {
    return ReplaceFileWhole(record, ThisHostName() + "\n" + std::to_string(getpid()) + "\n");
}

void RefreshProcessorHost(const std::string& record) {
    utimensat(AT_FDCWD, record.c_str(), nullptr, 0);
}
