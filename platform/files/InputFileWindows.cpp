// Opening a bounded input file on Windows: the handle is asked what it is (a disk file, or a
// device, a pipe, a console) and how large, then handed to the C runtime as a stream.
#include "platform/files/InputFile.h"

#include "interfaces/WindowsBase.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace {

int ErrnoOfLastError() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    default:
        return EIO;
    }
}

} // namespace

std::FILE* OpenInputFile(const std::string& path, long long nMaxBytes, int* pnError) {
    int nError = 0;
    std::FILE* file = nullptr;
    const DWORD dwAttributes = GetFileAttributesA(path.c_str());
    HANDLE hFile = INVALID_HANDLE_VALUE;
    LARGE_INTEGER size{};
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        nError = kInputNotRegular;
    else if ((hFile = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) ==
             INVALID_HANDLE_VALUE)
        nError = ErrnoOfLastError();
    else if (GetFileType(hFile) != FILE_TYPE_DISK)
        nError = kInputNotRegular;
    else if (!GetFileSizeEx(hFile, &size))
        nError = ErrnoOfLastError();
    else if (size.QuadPart > nMaxBytes)
        nError = kInputTooLarge;
    if (nError == 0) {
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(hFile), _O_RDONLY | _O_BINARY);
        if (fd < 0) {
            nError = EIO;
        } else {
            hFile = INVALID_HANDLE_VALUE; // the descriptor owns it now
            file = _fdopen(fd, "rb");
            if (file == nullptr) {
                nError = errno != 0 ? errno : EIO;
                _close(fd);
            }
        }
    }
    if (hFile != INVALID_HANDLE_VALUE)
        CloseHandle(hFile);
    if (pnError != nullptr)
        *pnError = nError;
    return file;
}
