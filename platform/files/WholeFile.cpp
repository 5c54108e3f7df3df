#include "platform/files/WholeFile.h"
#include "platform/files/WholeFileWrite.h"

#include <cerrno>

std::size_t LastSeparator(const std::string& path) {
#if defined(_WIN32)
    return path.find_last_of("/\\");
#else
    return path.rfind('/');
#endif
}

bool IsAbsolutePath(const std::string& path) {
#if defined(_WIN32)
    const bool bDrive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    return bDrive || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
#else
    return !path.empty() && path[0] == '/';
#endif
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = LastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = LastSeparator(path);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return path.substr(0, 1);
#if defined(_WIN32)
    // "C:\name" lives in the root of C:, which "C:" alone would not say.
    if (slash == 2 && path[1] == ':')
        return path.substr(0, 3);
#endif
    return path.substr(0, slash);
}

namespace {

const char s_szTemporaryTag[] = ".kvtmp.";

// How long a temporary file must have been left unchanged before it may be taken for stale.
constexpr long long kStaleSeconds = 60;

bool SameName(char a, char b) {
#if defined(_WIN32)
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(a) == lower(b);
#else
    return a == b;
#endif
}

} // namespace

std::string TemporaryPathOf(const std::string& target, const std::string& suffix) {
    std::string folder = FolderOf(target);
    if (LastSeparator(folder) != folder.size() - 1)
#if defined(_WIN32)
        folder += '\\';
#else
        folder += '/';
#endif
    return folder + "." + BaseOf(target) + s_szTemporaryTag + suffix;
}

bool IsTemporaryOf(const std::string& entry, const std::string& base) {
    const std::string prefix = "." + base + s_szTemporaryTag;
    if (entry.size() != prefix.size() + kTemporarySuffixLength)
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (!SameName(entry[i], prefix[i]))
            return false;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool IsUnchangedLongEnough(long long nSeconds) {
    return nSeconds > kStaleSeconds;
}

int FlushAndClose(std::FILE* output) {
    errno = 0;
    int error = std::fflush(output) != 0 ? (errno != 0 ? errno : EIO) : 0;
    if (error == 0)
        error = FlushToDisk(output);
    if (std::fclose(output) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    return error;
}

TFileReplacement::TFileReplacement(const std::string& path) : m_target(path) {
    Begin();
}

TFileReplacement::~TFileReplacement() {
    Discard();
}

void TFileReplacement::Fail(int error) {
    m_nError = error;
    if (m_output != nullptr)
        std::fclose(m_output);
    m_output = nullptr;
    RemoveTemporary();
    m_held = std::string();
}

void TFileReplacement::Write(const char* text, std::size_t nSize) {
    if (m_nError != 0 || m_bEnded || nSize == 0)
        return;
    if (m_bInPlace) {
        m_held.append(text, nSize);
        return;
    }
    errno = 0;
    if (std::fwrite(text, 1, nSize, m_output) != nSize)
        Fail(errno != 0 ? errno : EIO);
}

int TFileReplacement::Commit(bool* pbDamaged) {
    if (m_bEnded)
        return m_nError != 0 ? m_nError : EINVAL;
    m_bEnded = true;
    if (m_nError != 0)
        return m_nError;
    if (m_bInPlace) {
        m_nError = RewriteInPlace(m_target, m_held, pbDamaged);
        m_held = std::string();
        return m_nError;
    }
    int error = FlushAndClose(m_output);
    m_output = nullptr;
    if (error == 0)
        error = Rename();
    if (error != 0)
        Fail(error);
    return error;
}

void TFileReplacement::Discard() {
    if (m_bEnded)
        return;
    m_bEnded = true;
    if (m_output != nullptr)
        std::fclose(m_output);
    m_output = nullptr;
    RemoveTemporary();
    m_held = std::string();
}

int ReplaceFileWhole(const std::string& path, const std::string& text, bool* pbDamaged) {
    TFileReplacement replacement(path);
    replacement.Write(text);
    return replacement.Commit(pbDamaged);
}

namespace {

// Writes text over the whole of the open file and flushes it to the disk.
int Overwrite(std::FILE* file, const std::string& text) {
    errno = 0;
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return errno != 0 ? errno : EIO;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
        return errno != 0 ? errno : EIO;
    if (std::fflush(file) != 0)
        return errno != 0 ? errno : EIO;
    if (int error = ResizeFile(file, static_cast<long long>(text.size())); error != 0)
        return error;
    return FlushToDisk(file);
}

} // namespace

int RewriteInPlace(const std::string& path, const std::string& text, bool* pbDamaged) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr)
        return errno != 0 ? errno : EIO;
    // The old text, to put back if the new one cannot be written whole.
    std::string old;
    char buffer[16384];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        old.append(buffer, n);
        if (n < sizeof buffer)
            break;
    }
    if (std::ferror(file)) {
        const int error = errno != 0 ? errno : EIO;
        std::fclose(file);
        return error;
    }
    int error = Overwrite(file, text);
    if (error != 0 && Overwrite(file, old) != 0 && pbDamaged != nullptr)
        *pbDamaged = true;
    if (std::fclose(file) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    return error;
}
