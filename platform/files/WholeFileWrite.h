// The writing both platforms' replace share; internal to platform/files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Flushes what the stream has written to the disk; 0 or the errno of the failure. The
// platform's own.
int FlushToDisk(std::FILE* output);

// Flushes what was written into the stream to the disk and closes it; returns 0 or the errno of
// the failure. The stream is closed in every case.
int FlushAndClose(std::FILE* output);

// Shortens or lengthens the file of the stream to nSize bytes; 0 or the errno of the failure.
// The platform's own.
int ResizeFile(std::FILE* file, long long nSize);

// The in-place write of ReplaceFileWhole: the old text is read, the new one written over it,
// and on a failure the old one written back. Returns 0 or the errno of the first failure;
// *pbDamaged is set when the old text could not be put back.
int RewriteInPlace(const std::string& path, const std::string& text, bool* pbDamaged);

// The temporary files of a replace are named ".NAME.kvtmp.XXXXXX" beside the file NAME, six
// letters and digits at the end: a name no one gives a file of their own, such as ".NAME.backup".
constexpr std::size_t kTemporarySuffixLength = 6;

// The path of the temporary file of target that ends in suffix.
std::string TemporaryPathOf(const std::string& target, const std::string& suffix);

// True for a folder entry that is the name of a temporary file of a replace of the file named
// base (on Windows in any letter case, as the system matches names there).
bool IsTemporaryOf(const std::string& entry, const std::string& base);

// True for a temporary file left unchanged for so many seconds: one that no replace holds (its
// lock, or on Windows its handle) and has been left that long was left by a replace that was
// killed. The minute covers the instants a replace does not hold it: between its making and its
// locking, and between its closing and its rename.
bool IsUnchangedLongEnough(long long nSeconds);
