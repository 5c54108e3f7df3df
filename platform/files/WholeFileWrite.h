// The writing both platforms' replace share; internal to platform/files.
#pragma once

#include <cstdio>
#include <string>

// Flushes what the stream has written to the disk; 0 or the errno of the failure. The
// platform's own.
int FlushToDisk(std::FILE* output);

// Writes text into the stream, flushes it to the disk and closes it; returns 0 or the errno of
// the failure. The stream is closed in every case.
int WriteAndClose(std::FILE* output, const std::string& text);

// Shortens or lengthens the file of the stream to nSize bytes; 0 or the errno of the failure.
// The platform's own.
int ResizeFile(std::FILE* file, long long nSize);

// The in-place write of ReplaceFileWhole: the old text is read, the new one written over it,
// and on a failure the old one written back. Returns 0 or the errno of the first failure;
// *pbDamaged is set when the old text could not be put back.
int RewriteInPlace(const std::string& path, const std::string& text, bool* pbDamaged);
