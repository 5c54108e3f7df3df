#include "engine/BatchBackend.h"

#include <unistd.h>

void ReadToEnd(int fd, std::string& text) {
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
}
