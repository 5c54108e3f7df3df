// Files opened for reading with what a read may take bounded: only a regular file is read (a
// device, a pipe or a folder never ends or never answers), and only up to a size no real input
// reaches.
#pragma once

#include <cstdio>
#include <string>

// The largest control file a reader takes: real ones are a few hundred bytes.
constexpr long long kMaxControlFileBytes = 4LL * 1024 * 1024;

// Why an input file was refused, besides the system's errno values (which are all positive).
enum TInputRefusal {
    kInputNotRegular = -1, // a device, a pipe, a folder: not a file that can be read to its end
    kInputTooLarge = -2    // larger than the reader takes
};

// Opens an existing file for reading in binary mode, shared with other readers and writers.
// Refuses what is not a regular file without waiting for it (a pipe with no writer is not
// waited for), and a file of more than nMaxBytes. Returns the stream, or null with *pnError
// set to the errno or the TInputRefusal.
std::FILE* OpenInputFile(const std::string& path, long long nMaxBytes, int* pnError);

// Reads the whole file as OpenInputFile opens it, at most nMaxBytes of it: a file that grows
// past the limit while it is read is refused too. Returns 0 with the bytes, or the errno or the
// TInputRefusal.
int ReadInputFile(const std::string& path, long long nMaxBytes, std::string& bytes);

// Why a read failed, worded to follow "cannot be read: " or "is refused: ": the system's text,
// or what the refusal means (nMaxBytes says the limit that a too large file passed).
std::string InputErrorText(int nError, long long nMaxBytes);
