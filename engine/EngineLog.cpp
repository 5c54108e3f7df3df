#include "engine/EngineLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

namespace {

#if defined(_WIN32)
using TSize = long long;

int OpenLog(const std::string& path) {
    int fd = -1;
    return _sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE) == 0
               ? fd
               : -1;
}
// Its writers are all in this process, which keeps one at a time: its end is where to write.
bool TakeTurn(int fd, TSize& size) {
    size = _lseeki64(fd, 0, SEEK_END);
    return size >= 0;
}
long Write(int fd, const char* text, size_t n) {
    return _write(fd, text, static_cast<unsigned>(n));
}
void TakeBack(int fd, TSize size) {
    (void)_chsize_s(fd, size);
}
int Close(int fd) {
    return _close(fd);
}
#else
using TSize = off_t;

int OpenLog(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}
// Each writer holds the file's lock while it appends, so that a line taken back is its own.
bool TakeTurn(int fd, TSize& size) {
    struct stat st;
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    if (fstat(fd, &st) != 0)
        return false;
    size = st.st_size;
    return true;
}
long Write(int fd, const char* text, size_t n) {
    return static_cast<long>(write(fd, text, n));
}
void TakeBack(int fd, TSize size) {
    (void)!ftruncate(fd, size);
}
int Close(int fd) {
    return close(fd); // the lock goes with the descriptor
}
#endif

} // namespace

bool AppendLogTo(const std::string& folder, const std::string& line, std::string* pWhy) {
    const std::string text =
        LocalTimeText(std::time(nullptr), "%Y-%m-%d %H:%M:%S") + " " + line + "\n";
    const std::string path = folder + "/KVSOLV32.log";
    const auto failed = [&](int error) {
        if (pWhy != nullptr)
            *pWhy = path + ": " + std::strerror(error);
        return false;
    };
    const int fd = OpenLog(path);
    if (fd < 0)
        return failed(errno);
    TSize size = 0;
    if (!TakeTurn(fd, size)) {
        const int error = errno;
        Close(fd);
        return failed(error);
    }
    size_t done = 0;
    while (done < text.size()) {
        const long n = Write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write past the end of the disk (or of a size limit) may have left part of the
            // line: the log goes back to where it ended.
            const int error = n < 0 ? errno : ENOSPC;
            TakeBack(fd, size);
            Close(fd);
            return failed(error);
        }
        done += static_cast<size_t>(n);
    }
    if (Close(fd) != 0)
        return failed(errno);
    return true;
}
