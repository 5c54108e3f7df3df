// The POSIX way to replace a file whole: rename replaces the target in one step.
#include "platform/files/WholeFile.h"
#include "platform/files/WholeFileWrite.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

// Removes the temporary files that killed replaces of target left: this user's regular files,
// unchanged for a minute, on which no process holds the lock.
void RemoveStaleTemporaries(const std::string& target) {
    const std::string folder = FolderOf(target);
    const std::string base = BaseOf(target);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const time_t now = std::time(nullptr);
    while (const dirent* entry = readdir(dir)) {
        if (!IsTemporaryOf(entry->d_name, base))
            continue;
        const std::string path = folder + "/" + entry->d_name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        struct stat named;
        const bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                           st.st_nlink == 1 && IsUnchangedLongEnough(now - st.st_mtime) &&
                           flock(fd, LOCK_EX | LOCK_NB) == 0;
        // The name must still be the file examined, not one put in its place since.
        if (stale && lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino)
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

// Syncs the folder, so that a rename in it survives a crash. The rename itself is done either
// way and the file holds the new text, so a folder that cannot be opened or synced is no failure
// of the replace: telling the user the file kept its old text would be untrue.
void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)fsync(fd);
    close(fd);
}

} // namespace

int ResizeFile(std::FILE* file, long long nSize) {
    return ftruncate(fileno(file), static_cast<off_t>(nSize)) != 0 ? errno : 0;
}

int FlushToDisk(std::FILE* output) {
    // A file system that cannot sync (EINVAL) has nothing more to flush.
    return fsync(fileno(output)) != 0 && errno != EINVAL ? errno : 0;
}

void TFileReplacement::Begin() {
    m_target = ResolveLinks(m_target);
    bool exists = false;
    struct stat st;
    if (int error = CheckWritable(m_target, exists, st); error != 0) {
        m_nError = error;
        return;
    }
    RemoveStaleTemporaries(m_target);

    std::string temp = TemporaryPathOf(m_target, std::string(kTemporarySuffixLength, 'X'));
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        const int error = errno;
        // A folder we may not create files in: the file is written in place.
        if (exists && (error == EACCES || error == EPERM || error == EROFS))
            m_bInPlace = true;
        else
            m_nError = error;
        return;
    }
    // Held on the temporary file until it has taken the file's place or been removed: a
    // temporary file nobody holds it on was left by a replace that was killed.
    flock(fd, LOCK_EX);
    if (exists) {
        fchmod(fd, st.st_mode & 07777);
        if (geteuid() == 0)
            (void)!fchown(fd, st.st_uid, st.st_gid);
    } else {
        fchmod(fd, NewFileMode());
    }
    m_output = fdopen(fd, "wb");
    if (m_output == nullptr) {
        m_nError = errno;
        close(fd);
        unlink(temp.c_str());
        return;
    }
    m_temp = temp;
}

int TFileReplacement::Rename() {
    if (std::rename(m_temp.c_str(), m_target.c_str()) != 0)
        return errno;
    m_temp.clear();
    SyncFolder(FolderOf(m_target));
    return 0;
}

void TFileReplacement::RemoveTemporary() {
    if (!m_temp.empty())
        unlink(m_temp.c_str());
    m_temp.clear();
}
