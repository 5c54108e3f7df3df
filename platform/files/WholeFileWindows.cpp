// The Windows way to replace a file whole: rename does not replace an existing file there, so
// the written temporary file takes the target's place with MoveFileExA, written through to the
// disk.
#include "platform/files/WholeFile.h"
#include "platform/files/WholeFileWrite.h"

#include "interfaces/WindowsBase.h"

#include <cerrno>
#include <cstdio>
#include <io.h>

namespace {

// The errno that says what a failed call of the API met.
int ErrnoOf(DWORD dwError) {
    switch (dwError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    default:
        return EIO;
    }
}

// Refuses a target that could not be written in place: a folder, a read-only file, a file the
// system will not open for writing. Returns 0 or the errno to report.
int CheckWritable(const std::string& target, bool& exists) {
    const DWORD dwAttributes = GetFileAttributesA(target.c_str());
    exists = dwAttributes != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
        const DWORD dwError = GetLastError();
        return dwError == ERROR_FILE_NOT_FOUND ? 0 : ErrnoOf(dwError);
    }
    if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return EISDIR;
    if (dwAttributes & FILE_ATTRIBUTE_READONLY)
        return EACCES;
    HANDLE hFile = CreateFileA(target.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return ErrnoOf(GetLastError());
    CloseHandle(hFile);
    return 0;
}

} // namespace

int FlushToDisk(std::FILE* output) {
    return _commit(_fileno(output)) != 0 ? errno : 0;
}

int ResizeFile(std::FILE* file, long long nSize) {
    return _chsize_s(_fileno(file), nSize);
}

int ReplaceFileWhole(const std::string& path, const std::string& text, bool* pbDamaged) {
    bool exists = false;
    if (int error = CheckWritable(path, exists); error != 0)
        return error;

    char szTemp[MAX_PATH];
    if (GetTempFileNameA(FolderOf(path).c_str(), "kv", 0, szTemp) == 0) {
        const int error = ErrnoOf(GetLastError());
        if (!exists || error != EACCES)
            return error;
        // A folder we may not create files in: write the file in place.
        return RewriteInPlace(path, text, pbDamaged);
    }
    std::FILE* output = std::fopen(szTemp, "wb");
    if (output == nullptr) {
        const int error = errno;
        DeleteFileA(szTemp);
        return error;
    }
    int error = WriteAndClose(output, text);
    if (error == 0 &&
        !MoveFileExA(szTemp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = ErrnoOf(GetLastError());
    if (error != 0)
        DeleteFileA(szTemp);
    return error;
}
