#include "platform/files/PrivateFolder.h"

#include <cerrno>
#include <cstdlib>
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

bool IsPrivateFolder(const std::string& dir) {
    struct stat st;
    return !dir.empty() && lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MakePrivateFolder(const std::string& dir) {
    return (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(dir);
}

std::string HomeFolder() {
    std::string home = FullPathFrom("HOME");
    if (home.empty())
        if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
            home = entry->pw_dir;
    return home;
}

std::string PrivateSessionFolder(const std::string& name) {
    if (const std::string runtime = FullPathFrom("XDG_RUNTIME_DIR"); IsPrivateFolder(runtime))
        return runtime;
    const std::string temp = FullPathFrom("TMPDIR");
    const std::string shared =
        (temp.empty() ? std::string("/tmp") : temp) + "/" + name + "-" + std::to_string(getuid());
    if (MakePrivateFolder(shared))
        return shared;
    const std::string home = HomeFolder();
    if (IsPrivateFolder(home) && MakePrivateFolder(home + "/." + name))
        return home + "/." + name;
    return std::string();
}
