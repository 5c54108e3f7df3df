// The Windows way to replace a file whole: rename does not replace an existing file there, so
// the written temporary file takes the target's place with MoveFileExA, written through to the
// disk. The temporary file is given the target's attributes first, so that a hidden or system
// file stays one. ReplaceFileA would carry them over itself, but it is not one step everywhere:
// some implementations move the old file aside first, leaving an instant with no file at all.
#include "platform/files/WholeFile.h"
#include "platform/files/WholeFileWrite.h"

#include "interfaces/WindowsBase.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <random>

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
int CheckWritable(const std::string& target, bool& exists, DWORD& dwAttributes) {
    dwAttributes = GetFileAttributesA(target.c_str());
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

// The attributes a rewrite keeps; Archive is set, as every change of a file sets it. A read-only
// file is refused before, as on POSIX systems a file without write permission is.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Seconds from the time to now.
long long SecondsSince(const FILETIME& time) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return static_cast<long long>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                      t.dwLowDateTime);
    };
    return (ticks(now) - ticks(time)) / 10000000;
}

// Removes the temporary files that killed replaces of target left: regular files with one name,
// unchanged for a minute, that no replace holds open. A replace holds its temporary file open
// without sharing its deletion from its making to its closing, so the open here, which asks for
// deletion, fails on it. The deletion goes through the handle examined, so it removes that file
// and never one put in its place since. Whose the file is, is left to the system: a file the
// user may not delete does not open for deletion.
void RemoveStaleTemporaries(const std::string& target) {
    const std::string base = BaseOf(target);
    WIN32_FIND_DATAA found;
    HANDLE hFind = FindFirstFileA(TemporaryPathOf(target, "*").c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::string entry = found.cFileName;
        if (!IsTemporaryOf(entry, base))
            continue;
        const std::string path =
            TemporaryPathOf(target, entry.substr(entry.size() - kTemporarySuffixLength));
        HANDLE hFile = CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (hFile == INVALID_HANDLE_VALUE)
            continue;
        BY_HANDLE_FILE_INFORMATION info;
        const DWORD dwNotRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        if (GetFileType(hFile) == FILE_TYPE_DISK && GetFileInformationByHandle(hFile, &info) &&
            (info.dwFileAttributes & dwNotRegular) == 0 && info.nNumberOfLinks == 1 &&
            IsUnchangedLongEnough(SecondsSince(info.ftLastWriteTime))) {
            FILE_DISPOSITION_INFO disposition = {TRUE};
            SetFileInformationByHandle(hFile, FileDispositionInfo, &disposition,
                                       sizeof disposition);
        }
        CloseHandle(hFile);
    } while (FindNextFileA(hFind, &found));
    FindClose(hFind);
}

// Makes a new temporary file for target, ".NAME.kvtmp." and six random letters and digits, and
// returns it open for writing, shared for reading only; or INVALID_HANDLE_VALUE with *pnError set.
HANDLE CreateTemporary(const std::string& target, std::string& temp, int* pnError) {
    static const char s_szLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(kTemporarySuffixLength, ' ');
        for (char& c : suffix)
            c = s_szLetters[entropy() % (sizeof s_szLetters - 1)];
        temp = TemporaryPathOf(target, suffix);
        HANDLE hFile = CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hFile != INVALID_HANDLE_VALUE)
            return hFile;
        const DWORD dwError = GetLastError();
        if (dwError != ERROR_FILE_EXISTS && dwError != ERROR_ALREADY_EXISTS) {
            *pnError = ErrnoOf(dwError);
            return INVALID_HANDLE_VALUE;
        }
    }
    *pnError = EEXIST;
    return INVALID_HANDLE_VALUE;
}

} // namespace

int FlushToDisk(std::FILE* output) {
    return _commit(_fileno(output)) != 0 ? errno : 0;
}

int ResizeFile(std::FILE* file, long long nSize) {
    return _chsize_s(_fileno(file), nSize);
}

void TFileReplacement::Begin() {
    bool exists = false;
    DWORD dwAttributes = 0;
    if (int error = CheckWritable(m_target, exists, dwAttributes); error != 0) {
        m_nError = error;
        return;
    }
    RemoveStaleTemporaries(m_target);

    std::string temp;
    int error = 0;
    HANDLE hTemp = CreateTemporary(m_target, temp, &error);
    if (hTemp == INVALID_HANDLE_VALUE) {
        // A folder we may not create files in: the file is written in place.
        if (exists && error == EACCES)
            m_bInPlace = true;
        else
            m_nError = error;
        return;
    }
    // The file keeps its attributes (where the file system has them), as on POSIX systems it
    // keeps its permissions.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes =
        FILE_ATTRIBUTE_ARCHIVE | (exists ? dwAttributes & kKeptAttributes : DWORD{0});
    SetFileInformationByHandle(hTemp, FileBasicInfo, &basic, sizeof basic);
    // The stream owns the handle from here, and closes it once the text is on the disk.
    errno = 0;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(hTemp), _O_WRONLY | _O_BINARY);
    m_output = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (m_output == nullptr) {
        m_nError = errno != 0 ? errno : EIO;
        if (fd < 0)
            CloseHandle(hTemp);
        else
            _close(fd);
        DeleteFileA(temp.c_str());
        return;
    }
    m_temp = temp;
}

int TFileReplacement::Rename() {
    if (!MoveFileExA(m_temp.c_str(), m_target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return ErrnoOf(GetLastError());
    m_temp.clear();
    return 0;
}

void TFileReplacement::RemoveTemporary() {
    if (!m_temp.empty())
        DeleteFileA(m_temp.c_str());
    m_temp.clear();
}
