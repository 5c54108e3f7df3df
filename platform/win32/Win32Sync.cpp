// Synchronisation of the Windows API stand-in: named mutexes of the user's session, and the
// thread's last error.
#include "platform/win32/Win32.h"

#include "platform/files/PrivateFolder.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local DWORD t_dwLastError = 0;

struct TMutex {
    int fd;
};

// A folder only this user can write to, for the locks of the user's session: the session's
// runtime folder, else one of the user's in the temporary folder, else (when someone else has
// taken that name, or made it writable to others) one in the user's home. Someone else's
// folder is never used: a lock there could be held or removed by them, and one instance
// would not see the other.
std::string LockFolder() {
    return PrivateSessionFolder("kvwin32");
}

// The lock file's name: the mutex name with everything but letters and digits made '_'.
std::string LockFileName(const char* name) {
    std::string file;
    for (const char* p = name; *p != '\0' && file.size() < 200; ++p)
        file += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return file + ".lock";
}

} // namespace

KVWIN32_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR lpName) {
    t_dwLastError = ERROR_SUCCESS;
    if (lpName == nullptr)
        return new TMutex{-1};
    std::string folder = LockFolder();
    if (folder.empty()) {
        t_dwLastError = EACCES;
        return nullptr;
    }
    std::string path = folder + "/" + LockFileName(lpName);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        t_dwLastError = static_cast<DWORD>(errno);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Held by a running process: the kernel drops the lock when its holder exits.
        t_dwLastError = errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : static_cast<DWORD>(errno);
    }
    return new TMutex{fd};
}

KVWIN32_API BOOL WINAPI CloseHandle(HANDLE hObject) {
    auto* mutex = static_cast<TMutex*>(hObject);
    if (mutex == nullptr)
        return FALSE;
    if (mutex->fd >= 0)
        close(mutex->fd);
    delete mutex;
    return TRUE;
}

KVWIN32_API DWORD WINAPI GetLastError(void) {
    return t_dwLastError;
}
KVWIN32_API void WINAPI SetLastError(DWORD dwErrCode) {
    t_dwLastError = dwErrCode;
}
