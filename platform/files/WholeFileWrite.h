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
