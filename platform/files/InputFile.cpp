// The reading of bounded input files that every platform shares; opening is the platform's.
#include "platform/files/InputFile.h"

#include <cstring>

int ReadInputFile(const std::string& path, long long nMaxBytes, std::string& bytes) {
    bytes.clear();
    int nError = 0;
    std::FILE* file = OpenInputFile(path, nMaxBytes, &nError);
    if (file == nullptr)
        return nError;
    char chunk[65536];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, file)) {
        if (static_cast<long long>(bytes.size() + n) > nMaxBytes) {
            nError = kInputTooLarge;
            break;
        }
        bytes.append(chunk, n);
    }
    if (nError == 0 && std::ferror(file) != 0)
        nError = EIO;
    std::fclose(file);
    if (nError != 0)
        bytes.clear();
    return nError;
}

std::string InputErrorText(int nError, long long nMaxBytes) {
    if (nError == kInputNotRegular)
        return "it is not a regular file (a device, a pipe or a folder)";
    if (nError == kInputTooLarge) {
        const long long mib = nMaxBytes / (1024 * 1024);
        return "it is larger than the " +
               (mib > 0 ? std::to_string(mib) + " MiB" : std::to_string(nMaxBytes) + " bytes") +
               " a reader takes";
    }
    return std::strerror(nError);
}
