// The temporary files of replaces beside a file: those that killed replaces left go at the next
// replace; one a replace still holds, a fresh one, another file's and the user's own files of
// like names stay. On POSIX systems and on Windows, each holding a temporary file its own way.
#include "platform/files/WholeFile.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#if defined(_WIN32)
#include "interfaces/WindowsBase.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Sets the time the file was last changed an hour back.
void SetAnHourBack(const std::string& path) {
#if defined(_WIN32)
    HANDLE hFile = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE) << path;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart -= 3600ULL * 10000000ULL;
    const FILETIME back = {ticks.LowPart, ticks.HighPart};
    EXPECT_TRUE(SetFileTime(hFile, nullptr, &back, &back)) << path;
    CloseHandle(hFile);
#else
    const timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
#endif
}

// Holds a temporary file as a replace that is still writing it does: on POSIX systems its lock,
// on Windows an open handle that does not share the file's deletion.
class THeldAsByAReplace {
public:
    explicit THeldAsByAReplace(const std::string& path) {
#if defined(_WIN32)
        m_hFile = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        m_bHeld = m_hFile != INVALID_HANDLE_VALUE;
#else
        m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        m_bHeld = m_fd >= 0 && flock(m_fd, LOCK_EX) == 0;
#endif
    }
    ~THeldAsByAReplace() {
#if defined(_WIN32)
        if (m_hFile != INVALID_HANDLE_VALUE)
            CloseHandle(m_hFile);
#else
        if (m_fd >= 0)
            close(m_fd);
#endif
    }
    THeldAsByAReplace(const THeldAsByAReplace&) = delete;
    THeldAsByAReplace& operator=(const THeldAsByAReplace&) = delete;

    bool Holds() const {
        return m_bHeld;
    }

private:
    bool m_bHeld = false;
#if defined(_WIN32)
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
};

TEST(StaleTemporaries, OnlyThoseOfKilledReplacesAreRemoved) {
    TScratchFolder scratch("kvstale");
    const std::string path = scratch.Put("a.acf", "old\r\n");
    const auto put = [&](const std::string& name, bool bOld) {
        const std::string p = scratch.Put(name, "part");
        if (bOld)
            SetAnHourBack(p);
        return p;
    };
    const std::string killed = put(".a.acf.kvtmp.Xy12Z9", true);
    const std::string writing = put(".a.acf.kvtmp.Wr1t3s", true);
    const std::string fresh = put(".a.acf.kvtmp.Fr35h0", false);
    const std::string other = put(".b.acf.kvtmp.Xy12Z9", true);
    // The user's own files, whatever their age.
    const std::string backup = put(".a.acf.backup", true);
    const std::string shorter = put(".a.acf.kvtmp.Xy12Z", true);
    const std::string notLetters = put(".a.acf.kvtmp.Xy-2Z9", true);
    const std::string systemTemporary = put("kv1234.tmp", true);
#if defined(_WIN32)
    // Windows matches names in any letter case: this is the same file's.
    const std::string otherCase = put(".A.ACF.kvtmp.Ca5e00", true);
#endif
    {
        // Let go before the files are looked at: on Windows a file marked for deletion keeps its
        // name until the last handle on it is closed.
        const THeldAsByAReplace held(writing);
        ASSERT_TRUE(held.Holds());
        EXPECT_EQ(ReplaceFileWhole(path, "new\r\n"), 0);
    }
    EXPECT_EQ(TScratchFolder::Bytes(path), "new\r\n");
    EXPECT_FALSE(std::filesystem::exists(killed));
#if defined(_WIN32)
    EXPECT_FALSE(std::filesystem::exists(otherCase));
#endif
    for (const std::string& kept :
         {writing, fresh, other, backup, shorter, notLetters, systemTemporary})
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
}

} // namespace
