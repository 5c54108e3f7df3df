#include "platform/files/PrivateFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An environment variable that names a full path, or empty.
std::string FullPathFrom(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value == '/' ? value : "";
}

} // namespace

bool IsPrivateFolder(const std::string& dir, std::string* pWhy) {
    struct stat st;
    std::string why;
    if (dir.empty())
        why = "no folder named";
    else if (lstat(dir.c_str(), &st) != 0)
        why = dir + ": " + std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        why = dir + " is not a folder";
    else if (st.st_uid != getuid())
        why = dir + " belongs to another user";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        why = dir + " may be written by others";
    if (pWhy != nullptr)
        *pWhy = why;
    return why.empty();
}

bool MakePrivateFolder(const std::string& dir, std::string* pWhy) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (pWhy != nullptr)
            *pWhy = dir + ": " + std::strerror(errno);
        return false;
    }
    return IsPrivateFolder(dir, pWhy);
}

std::string HomeFolder() {
    std::string home = FullPathFrom("HOME");
    if (home.empty())
        if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
            home = entry->pw_dir;
    return home;
}

std::string PrivateSessionFolder(const std::string& name, std::string* pWhy) {
    std::string why;
    std::string all; // what was wrong with each folder tried, in turn
    const auto tell = [&](const std::string& what) { all += (all.empty() ? "" : "; ") + what; };
    if (const std::string runtime = FullPathFrom("XDG_RUNTIME_DIR"); !runtime.empty()) {
        if (IsPrivateFolder(runtime, &why))
            return runtime;
        tell(why);
    }
    const std::string temp = FullPathFrom("TMPDIR");
    const std::string shared =
        (temp.empty() ? std::string("/tmp") : temp) + "/" + name + "-" + std::to_string(getuid());
    if (MakePrivateFolder(shared, &why))
        return shared;
    tell(why);
    const std::string home = HomeFolder();
    if (home.empty())
        tell("no home folder");
    else if (IsPrivateFolder(home, &why) && MakePrivateFolder(home + "/." + name, &why))
        return home + "/." + name;
    else
        tell(why);
    if (pWhy != nullptr)
        *pWhy = all;
    return std::string();
}
