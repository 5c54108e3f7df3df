// The POSIX way to replace a file whole: rename replaces the target in one step.
#include "platform/files/WholeFile.h"
#include "platform/files/WholeFileWrite.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows symbolic links to the file they name, so that writing replaces the target and
// leaves the link in place. A dangling link gives the path it points at.
std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        ssize_t n = readlink(current.c_str(), target.data(), target.size());
        if (n <= 0)
            return current;
        target.resize(static_cast<std::size_t>(n));
        if (target[0] != '/') {
            std::size_t slash = current.rfind('/');
            if (slash != std::string::npos)
                target = current.substr(0, slash + 1) + target;
        }
        current = target;
    }
    return current;
}

mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// Refuses a target that could not be written in place: a folder, a read-only file, a file
// the system will not open for writing. Returns 0 or the errno to report.
int CheckWritable(const std::string& target, bool& exists, struct stat& st) {
    exists = stat(target.c_str(), &st) == 0;
    if (!exists)
        return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    // The read-only attribute holds for every user, as it does on the system the files come
    // from, even for one whom the permission bits would not stop.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return EACCES;
    int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

} // namespace

int FlushToDisk(std::FILE* output) {
    // A file system that cannot sync (EINVAL) has nothing more to flush.
    return fsync(fileno(output)) != 0 && errno != EINVAL ? errno : 0;
}

int ReplaceFileWhole(const std::string& path, const std::string& text) {
    const std::string target = ResolveLinks(path);
    bool exists = false;
    struct stat st;
    if (int error = CheckWritable(target, exists, st); error != 0)
        return error;

    std::string temp = FolderOf(target) + "/." + BaseOf(target) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        const int error = errno;
        if (!exists || (error != EACCES && error != EPERM && error != EROFS))
            return error;
        // A folder we may not create files in: write the file in place, as before.
        errno = 0;
        std::FILE* output = std::fopen(target.c_str(), "wb");
        return output == nullptr ? errno : WriteAndClose(output, text);
    }
    if (exists) {
        fchmod(fd, st.st_mode & 07777);
        if (geteuid() == 0)
            (void)!fchown(fd, st.st_uid, st.st_gid);
    } else {
        fchmod(fd, NewFileMode());
    }
    std::FILE* output = fdopen(fd, "wb");
    if (output == nullptr) {
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        return error;
    }
    int error = WriteAndClose(output, text);
    if (error == 0 && std::rename(temp.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0)
        unlink(temp.c_str());
    return error;
}
