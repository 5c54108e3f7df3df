// Opening a bounded input file on POSIX systems: opened without waiting (a FIFO with no writer
// would block an ordinary open), then looked at through the descriptor, so that what is read is
// what was checked.
#include "platform/files/InputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* OpenInputFile(const std::string& path, long long nMaxBytes, int* pnError) {
    int nError = 0;
    std::FILE* file = nullptr;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0)
        nError = errno;
    else if (fstat(fd, &st) != 0)
        nError = errno;
    else if (!S_ISREG(st.st_mode))
        nError = kInputNotRegular;
    else if (st.st_size > nMaxBytes)
        nError = kInputTooLarge;
    else if (const int flags = fcntl(fd, F_GETFL);
             flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        nError = errno;
    else if ((file = fdopen(fd, "rb")) == nullptr)
        nError = errno;
    if (file == nullptr && fd >= 0)
        close(fd);
    if (pnError != nullptr)
        *pnError = nError;
    return file;
}
